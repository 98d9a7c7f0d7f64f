// Prints what the language choice of this process gave, and optionally looks texts up:
//   jvi18n_probe [args...]  ->  "lang=<code> rtl=<0|1> miss=<n>"
// With JVI18N_PROBE_KEYS set (keys separated by LF) it first looks each up with TRA and prints
// "key=<text>" per key.
#include <localisation/jvi18n.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

int main() {
  if (const char* keys = std::getenv("JVI18N_PROBE_KEYS")) {
    std::istringstream in(keys);
    std::string k;
    while (std::getline(in, k)) std::printf("key=%s\n", TRA(k.c_str()));
  }
  std::printf("lang=%s rtl=%d miss=%d\n", jvi18n::Lang(), jvi18n::IsRtl() ? 1 : 0,
              static_cast<int>(jvi18n::MissCount()));
  return 0;
}
