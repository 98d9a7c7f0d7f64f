// Reading gettext PO files and checking translations against their Korean keys.
#pragma once

#include <string>
#include <vector>

namespace jvi18n_po {

struct Entry {
  int line = 0;          // line of the msgid
  bool fuzzy = false;
  bool hasCtx = false;
  std::string ctx;
  std::string id;
  std::string str;
  bool plural = false;   // msgid_plural present: not a form these packs carry
  // Groups of texts shown side by side ("#. side by side: capture row, edit row"): within a
  // group every translation must read differently.
  std::vector<std::string> sideBySide;
};

// Parses PO text; false with an error ("line N: ...") for text that is not a PO file.
bool Parse(const std::string& text, std::vector<Entry>& out, std::string& error);

// The lookup key of an entry: the context, U+0004 and the msgid, or the msgid alone.
std::string KeyOf(const Entry& e);

// Printf conversions of a text in order ("%d", "%.1f", "%%", ...).
std::vector<std::string> Conversions(const std::string& s);

// Key names written as on Windows ("Ctrl+Shift+A", "F4", "Esc") in order of appearance.
std::vector<std::string> KeyNames(const std::string& s);

bool ValidUtf8(const std::string& s);

// Every invariant that a translation of key breaks, as short sentences; empty when sound.
std::vector<std::string> Problems(const std::string& key, const std::string& text);

// Makes a key printable on one line: tab, CR, LF and U+0004 written as escapes.
std::string Show(const std::string& s);

}  // namespace jvi18n_po
