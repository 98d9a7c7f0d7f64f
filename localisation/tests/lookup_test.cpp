// Lookups in English (the test runs with JV_LANG=en).
#include <localisation/jvi18n.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Lookup, ActiveLanguageIsEnglish) {
  EXPECT_STREQ(jvi18n::Lang(), "en");
  EXPECT_FALSE(jvi18n::IsRtl());
  EXPECT_STREQ(jvi18n::FontFace(), L"Segoe UI");
}

TEST(Lookup, TraFindsAndMissesCountOncePerLookup) {
  EXPECT_STREQ(TRA("캡쳐(&C)"), "&Capture");
  const char* unknown = "없는 글";
  int32_t before = jvi18n::MissCount();
  EXPECT_EQ(TRA(unknown), unknown);
  EXPECT_EQ(jvi18n::MissCount(), before + 1);
  EXPECT_EQ(TRA(unknown), unknown);
  EXPECT_EQ(jvi18n::MissCount(), before + 2);
  // A found key and a null key count nothing.
  TRA("확인");
  EXPECT_EQ(TRA(nullptr), nullptr);
  EXPECT_EQ(jvi18n::MissCount(), before + 2);
}

TEST(Lookup, NearMissesOfAKeyAreNotFound) {
  const char* cases[] = {
      "확인 ",                                   // trailing space
      " 확인",                                   // leading space
      "%ls\r\n\r\n홈페이지에서 새 판을 받아 설치해 주십시오. 지금 홈페이지를 열까요?",  // CR LF for LF
      "「영역 캡쳐」를 누르거나 Ctrl+Shift+A 로 원하는 자리를 끌어 보십시오.\n찍은 뒤 Ctrl+C 로 "
      "복사하고, Ctrl+S 로 사진 폴더에 저장합니다.",  // LF for CR LF
      "영역 캡쳐",                               // without its tab hint
      "가로",                                     // a context key without its context
      "",
  };
  for (const char* k : cases) EXPECT_EQ(TRA(k), k) << k;
}

TEST(Lookup, TrafFillsTheTranslatedFormat) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {TRAF("%d초 뒤에 찍습니다…", 3), "Capturing in 3 s…"},
      // A string conversion after the measuring pass: reusing one argument list crashes here.
      {TRAF("파일을 쓰지 못했습니다: %s", "/x/y"), "Could not write the file: /x/y"},
      {TRAF("%lld분 %lld초", 2LL, 5LL), "2 min 5 s"},
      {TRAF("%d × %d 로 캡쳐했습니다", 640, 480), "Captured at 640 × 480"},
      {TRAF("없는 %s 형식", "낱말"), "없는 낱말 형식"},
      {TRAF("%s", ""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  std::string longArg(5000, 'x');
  EXPECT_EQ(TRAF("파일을 쓰지 못했습니다: %s", longArg.c_str()), "Could not write the file: " + longArg);
}

TEST(Lookup, TrCachesByAddressAndKeepsPointers) {
  static const wchar_t a[] = L"확인";
  static wchar_t b[] = L"확인";  // same text, another address
  const wchar_t* ta = TR(a);
  EXPECT_STREQ(ta, L"OK");
  EXPECT_EQ(TR(a), ta);
  const wchar_t* tb = TR(b);
  EXPECT_STREQ(tb, L"OK");
  EXPECT_NE(tb, ta);
  EXPECT_EQ(TR(nullptr), nullptr);
  int32_t before = jvi18n::MissCount();
  const wchar_t* unknown = L"없는 글";
  EXPECT_EQ(TR(unknown), unknown);
  EXPECT_EQ(jvi18n::MissCount(), before + 1);
}

TEST(Lookup, TrcWithAndWithoutContext) {
  const wchar_t* key = L"가로";
  const wchar_t* t = TRC(L"용지 방향", key);
  EXPECT_STREQ(t, L"Landscape");
  EXPECT_EQ(TRC(L"용지 방향", L"가로"), t);  // cached by content
  EXPECT_STREQ(TRC(L"용지 방향", L"세로"), L"Portrait");
  struct Miss {
    const wchar_t* ctx;
    const wchar_t* key;
  } misses[] = {{nullptr, key}, {L"", key}, {L"다른 뜻", key}, {L"용지 방향", L"없는 글"}};
  for (const Miss& m : misses) {
    int32_t before = jvi18n::MissCount();
    EXPECT_EQ(TRC(m.ctx, m.key), m.key);
    EXPECT_EQ(jvi18n::MissCount(), before + 1);
  }
  EXPECT_EQ(TRC(L"용지 방향", nullptr), nullptr);
  // A plain key is not found through a context.
  EXPECT_EQ(TRC(L"용지 방향", L"확인"), std::wstring(L"확인"));
}

TEST(Lookup, TrfFillsAndGrowsItsBuffer) {
  EXPECT_EQ(TRF(L"%d초 뒤에 찍습니다…", 3), L"Capturing in 3 s…");
  EXPECT_EQ(TRF(L"저장했습니다: %ls", L"/홈/그림.png"), L"Saved: /홈/그림.png");
  // Longer than the first buffers: every attempt needs the arguments afresh.
  std::wstring longArg(3000, L'가');
  EXPECT_EQ(TRF(L"저장했습니다: %ls", longArg.c_str()), L"Saved: " + longArg);
  // Too long for every attempt: the translated format comes back unfilled.
  std::wstring huge(40000, L'y');
  EXPECT_EQ(TRF(L"저장했습니다: %ls", huge.c_str()), L"Saved: %ls");
}

TEST(Lookup, TrAllListsDistinctTranslationsInTableOrder) {
  EXPECT_TRUE(jvi18n::TrAll(nullptr).empty());
  const wchar_t* key = L"확인";
  std::vector<std::wstring> all = jvi18n::TrAll(key);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], key);
  std::vector<std::wstring> want{key};
  for (const jvi18n_gen::LocaleRec& rec : jvi18n_gen::kLocales) {
    const char* t = jvi18n::FindIn(rec, "확인");
    if (!t) continue;
    std::wstring w = jvi18n_rt::Wide(t);
    bool seen = false;
    for (const std::wstring& x : want) seen = seen || x == w;
    if (!seen) want.push_back(w);
  }
  EXPECT_EQ(all, want);
  EXPECT_EQ(std::set<std::wstring>(all.begin(), all.end()).size(), all.size());
  EXPECT_EQ(all[1], L"OK");  // English is the first record with a pack
  EXPECT_EQ(jvi18n::TrAll(L"없는 글"), std::vector<std::wstring>{L"없는 글"});
}

TEST(Lookup, TrAllDropsATranslationEqualToTheKey) {
  // Several languages leave "GIF" in this text; each distinct text is listed once.
  std::vector<std::wstring> all = jvi18n::TrAll(L"GIF 를 반 크기로(파일 ≈ 1/4)");
  EXPECT_EQ(std::set<std::wstring>(all.begin(), all.end()).size(), all.size());
}

TEST(Utf, ConversionsBothWays) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"a", L"a"},
      {"\xea\xb0\x80", std::wstring(1, wchar_t(0xAC00))},  // 가
      {"\xc3\xa9", std::wstring(1, wchar_t(0xE9))},
      {"\xf0\x9f\x8e\xac", std::wstring(1, wchar_t(0x1F3AC))},
      {"x\xe2\x80\x94y", std::wstring{L'x', wchar_t(0x2014), L'y'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jvi18n_rt::Wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(jvi18n_rt::Utf8(c.wide.c_str()), c.utf8) << c.utf8;
  }
  EXPECT_EQ(jvi18n_rt::Utf8(L"\U0001F3AC").size(), 4u);
  EXPECT_EQ(jvi18n_rt::Wide(nullptr), L"");
  EXPECT_EQ(jvi18n_rt::Utf8(nullptr), "");
}

TEST(Utf, TruncatedSequenceStopsAtTheTerminator) {
  // Bytes after the terminator must never be read into the result.
  const char buf[] = {'a', '\xf0', '\x9f', '\0', 'Z', 'Z', 'Z', '\0'};
  std::wstring w = jvi18n_rt::Wide(buf);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], L'a');
  EXPECT_EQ(w.find(L'Z'), std::wstring::npos);
  const char lone[] = {'\xe0', '\0', 'Q', '\0'};
  EXPECT_EQ(jvi18n_rt::Wide(lone).size(), 1u);
}

TEST(Lookup, ConcurrentLookupsAgree) {
  static const wchar_t* const keys[] = {L"확인", L"취소", L"닫기", L"저장"};
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        const wchar_t* k = keys[(i + t) % 4];
        const wchar_t* w = TR(k);
        if (w == k || !TRA("확인") || std::wcscmp(TRC(L"용지 방향", L"가로"), L"Landscape") != 0) ++bad[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
