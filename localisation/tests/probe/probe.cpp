// Prints what the language choice of this process gave, and optionally looks texts up:
//   jvi18n_probe [args...]  ->  "lang=<code> rtl=<0|1> miss=<n>"
// With JVI18N_PROBE_KEYS set (keys separated by LF) it first looks each up with TRA and prints
// "key=<text>" per key.
// With JVI18N_PROBE_THREADS=n, n threads make their first calls all at once, each through
// another function, and it prints "threads=<n> agree=<0|1>": whether they all saw the same
// language and translation.
#include <localisation/jvi18n.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The language each thread met first, by whichever function it called first.
std::string FirstCall(int which) {
  switch (which % 6) {
    case 0: return jvi18n::Lang();
    case 1: return TRA("확인");
    case 2: return jvi18n_rt::Utf8(TR(L"확인"));
    case 3: return jvi18n_rt::Utf8(TRC(L"용지 방향", L"가로"));
    case 4: return TRAF("파일을 쓰지 못했습니다: %s", "x");
    default: return jvi18n::IsRtl() ? "rtl" : jvi18n_rt::Utf8(jvi18n::FontFace());
  }
}

bool ThreadsAgree(int n) {
  std::atomic<int> waiting{n};
  std::vector<std::string> seen(n);
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([t, &waiting, &seen] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      seen[t] = FirstCall(t);
    });
  }
  for (std::thread& th : threads) th.join();
  // Every thread of one kind must have seen what a call made now, after the choice, gives.
  for (int t = 0; t < n; ++t)
    if (seen[t] != FirstCall(t)) return false;
  return true;
}

}  // namespace

int main() {
  if (const char* n = std::getenv("JVI18N_PROBE_THREADS")) {
    const int count = std::atoi(n);
    const bool agree = ThreadsAgree(count);
    std::printf("threads=%d agree=%d\n", count, agree ? 1 : 0);
  }
  if (const char* keys = std::getenv("JVI18N_PROBE_KEYS")) {
    std::istringstream in(keys);
    std::string k;
    while (std::getline(in, k)) std::printf("key=%s\n", TRA(k.c_str()));
  }
  std::printf("lang=%s rtl=%d miss=%d\n", jvi18n::Lang(), jvi18n::IsRtl() ? 1 : 0,
              static_cast<int>(jvi18n::MissCount()));
  return 0;
}
