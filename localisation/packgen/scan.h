// Finds the Korean source texts that C++ sources look up through the translation functions.
#pragma once

#include <string>
#include <vector>

namespace jvi18n_scan {

struct Use {
  int line;
  std::string key;  // as the pack holds it (a context key joined with U+0004)
};

// Lookups in one source text: calls of T, TF, M, TRA, TRAF, TR, TRF, TRC and the bridge's
// tr/Tr whose key argument is a string literal (adjacent literals joined, or inside a Qt string
// wrapper) or a constant of the same file initialised with one, holding Hangul.
std::vector<Use> Scan(const std::string& source);

// Every string literal holding Hangul, adjacent literals joined, wherever it stands: in a call,
// a table row or a constant. Comments, character literals and raw strings are skipped.
std::vector<Use> Texts(const std::string& source);

}  // namespace jvi18n_scan
