// The window code's text utilities, in English (JV_LANG=en).
#include <localisation/jvi18n.h>
#include <localisation/text.h>

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

TEST(Text, TranslatesOrReturnsTheKey) {
  EXPECT_EQ(T("확인"), U("OK"));
  EXPECT_EQ(T(U("취소")), U("Cancel"));
  // The miss counter belongs to the whole process and other tests may already have raised it, so
  // only the difference is checked.
  int32_t before = jvi18n::MissCount();
  EXPECT_EQ(T("없는 글"), U("없는 글"));
  EXPECT_EQ(jvi18n::MissCount(), before + 1);
  // Qt treats a null and an empty QString as equal, so this holds for either.
  EXPECT_EQ(T(nullptr), QString());
}

// The arguments must match the conversions of the Korean key in order and kind. The rounding is
// that of printf: 1.26 gives 1.3, while 1.25 is exact in binary and its tie goes to the even
// digit, 1.2.
TEST(Text, FillsTranslatedFormats) {
  struct Case {
    QString got;
    const char* want;
  } cases[] = {
      {TF("%d개를 저장했습니다: %ls", 3, U("/home/u/Pictures/é")), "Saved 3 items: /home/u/Pictures/é"},
      {TF("전체 목록 — %d장 (%.1fMB · 끝내면 사라짐)", 2, 1.26), "Full list — 2 shots (1.3MB · cleared on exit)"},
      {TF("녹화를 저장했습니다: %ls (%ls%ls)", U("a.mp4"), U("0:05"), U(" · 3 MB")),
       "Recording saved: a.mp4 (0:05 · 3 MB)"},
      {TF("새 판을 받는 중입니다 — %.1f / %.1f MB · 남은 시간 약 %d초", 1.25, 10.0, 7),
       "Downloading the new version — 1.2 / 10.0 MB · about 7 s left"},
      {TF("파일을 쓰지 못했습니다: %s", "디스크 꽉 참"), "Could not write the file: 디스크 꽉 참"},
      {TF("%lld분 %lld초", 2LL, 5LL), "2 min 5 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, U(c.want));
}

// A width is a minimum and counts the sign: -5 already fills "%02d", while "%03d" pads it to
// "-05", and 123 is not cut. The double 0.05 lies slightly above 0.05 and so rounds up to 0.1,
// whereas 2.5 is an exact tie and gives 2.
TEST(Text, FormatterConversions) {
  struct Case {
    QString got;
    const char* want;
  } cases[] = {
      {FormatText(U("%d|%d"), {7, -12}), "7|-12"},
      {FormatText(U("%02d:%02d"), {5, 123}), "05:123"},
      {FormatText(U("%02d"), {-5}), "-5"},
      {FormatText(U("%03d"), {-5}), "-05"},
      {FormatText(U("%lld"), {9000000000LL}), "9000000000"},
      {FormatText(U("%lu B"), {18446744073709551615UL}), "18446744073709551615 B"},
      {FormatText(U("%.1f %.2f %.0f %.1f"), {0.05, 2.0 / 3, 2.5, 1.25}), "0.1 0.67 2 1.2"},
      {FormatText(U("%g %g %g"), {0.5, 100000.0, 1e-7}), "0.5 100000 1e-07"},
      {FormatText(U("%s=%ls"), {"a", U("b")}), "a=b"},
      {FormatText(U("100%% %s"), {"done"}), "100% done"},
      {FormatText(U("%5d|%-3d|"), {42, 7}), "   42|7  |"},
      // No fitting argument: the conversion stays as written, nothing is read past the list.
      {FormatText(U("%d and %d"), {1}), "1 and %d"},
      {FormatText(U("%d"), {U("x")}), "%d"},
      {FormatText(U("%s"), {3}), "%s"},
      {FormatText(U("%ls"), {}), "%ls"},
      {FormatText(U("tail %"), {1}), "tail %"},
      {FormatText(U("%q"), {1}), "%q"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, U(c.want));
  // The largest double has 309 digits before the point; with the point and two decimals that makes
  // 312 characters, so a short fixed buffer would not do.
  EXPECT_EQ(FormatText(U("%.2f"), {1.7976931348623157e308}).size(), 312);
}

// A locale with a decimal comma: the installed one, else one compiled into a scratch folder.
std::string g_scratchLocales;  // removed by the test that made it

// On success the locale stays set for the whole process and the caller has to put "C" back. Null
// means that no such locale could be had, though a scratch folder may still exist by then.
const char* DecimalCommaLocale() {
  if (const char* l = std::setlocale(LC_ALL, "de_DE.UTF-8")) return l;
  const std::string dir = zibtest::MakeTempDir("jvi18n-locale");
  if (dir.empty()) return nullptr;
  g_scratchLocales = dir;
  std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  // A non-zero exit of localedef is accepted as long as it has written the locale.
  if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir + "/de_DE.UTF-8")) return nullptr;
  // The C library reads LOCPATH when it looks a locale up, so it has to be set before the second
  // setlocale.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8");
}

TEST(Text, NoLocaleDecimalSeparator) {
  const char* set = DecimalCommaLocale();
  if (!set) {
    if (!g_scratchLocales.empty()) std::filesystem::remove_all(g_scratchLocales);
    GTEST_SKIP() << "no locale with a decimal comma is available";
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Without this check the expectations below could pass merely because the locale had no effect.
  EXPECT_STREQ(probe, "1,5");  // the C library does follow the locale here
  EXPECT_EQ(TF("전체 목록 — %d장 (%.1fMB · 끝내면 사라짐)", 1234, 1.26),
            U("Full list — 1234 shots (1.3MB · cleared on exit)"));
  EXPECT_EQ(FormatText(U("%g|%.2f"), {0.5, 3.14159}), U("0.5|3.14"));
  // Later tests run in the same process and would otherwise inherit the decimal comma.
  std::setlocale(LC_ALL, "C");
  if (!g_scratchLocales.empty()) std::filesystem::remove_all(g_scratchLocales);
}

TEST(Text, MenuTitles) {
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"캡쳐(&C)", "Capture"},
      {"편집(&E)", "Edit"},
      {"영역 캡쳐\tCtrl+Shift+A", "Region capture"},
      {"틀 안 찍기(녹화 중 스크린샷)\tF4", "Capture inside the frame (screenshot while recording)"},
      {"확인", "OK"},
      // Untranslated keys go through the same cleaning as in Korean.
      {"없는 메뉴(&Q)\tCtrl+Q", "없는 메뉴"},
      {"없는 &메뉴", "없는 메뉴"},
      {"(&가)앞(&)뒤", "앞()뒤"},  // "(&)" is no mnemonic; its "&" goes
      {"없는 메뉴 (1 · 2)", "없는 메뉴 (1 · 2)"},
  };
  // The key is looked up whole, with its tab and mnemonic, and the translation is cleaned
  // afterwards: "영역 캡쳐\tCtrl+Shift+A" becomes "Region capture\tCtrl+Shift+A" and then "Region
  // capture". Brackets without "&" stay.
  for (const Case& c : cases) EXPECT_EQ(M(c.key), U(c.want)) << c.key;
}

TEST(Text, LineEnds) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a\r\nb\rc\nd", "a\nb\rc\nd"}, {"\r\n\r\n", "\n\n"}, {"\r\r\n", "\r\n"}, {"", ""}, {"x", "x"},
  };
  // The replacement is a single pass: in "\r\r\n" the last two characters become "\n", and the
  // "\r\n" this leaves behind is not replaced again.
  for (const Case& c : cases) EXPECT_EQ(NL(U(c.in)), U(c.want)) << c.in;
  EXPECT_EQ(NL(T("「영역 캡쳐」를 누르거나 Ctrl+Shift+A 로 원하는 자리를 끌어 보십시오.\r\n찍은 뒤 Ctrl+C 로 "
                 "복사하고, Ctrl+S 로 사진 폴더에 저장합니다."))
                .count(QLatin1Char('\r')),
            0);
}

}  // namespace
