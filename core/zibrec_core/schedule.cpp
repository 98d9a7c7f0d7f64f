#include "schedule.h"

#include <cctype>

namespace zibrec_core {
namespace {

// A small cursor over the text: numbers, one separator, blanks.
struct Cursor {
  std::string_view s;
  size_t i = 0;

  void Blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool Number(int32_t& out) {
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 6) {
      v = v * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start || (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))) return false;
    out = static_cast<int32_t>(v);
    return true;
  }
  bool Dash() {
    if (i < s.size() && (s[i] == '-' || s[i] == '.' || s[i] == '/')) {
      ++i;
      return true;
    }
    return false;
  }
  bool Char(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Blanks();
    return i == s.size();
  }
};

// One form: `dateParts` numbers joined by dashes (0, 2 or 3), blanks, then hour:minute.
bool TryForm(std::string_view text, int dateParts, Civil& out) {
  Cursor c{text};
  c.Blanks();
  int32_t date[3] = {-1, -1, -1};
  for (int k = 0; k < dateParts; ++k) {
    if (k > 0 && !c.Dash()) return false;
    if (!c.Number(date[k])) return false;
  }
  if (dateParts > 0) {
    size_t before = c.i;
    c.Blanks();
    if (c.i == before) return false;  // the date and the time are apart
  }
  int32_t hour = -1, minute = -1;
  if (!c.Number(hour) || !c.Char(':') || !c.Number(minute) || !c.AtEnd()) return false;
  Civil r;
  if (dateParts == 3) {
    r.year = date[0];
    r.month = date[1];
    r.day = date[2];
  } else if (dateParts == 2) {
    r.month = date[0];
    r.day = date[1];
  }
  r.hour = hour;
  r.minute = minute;
  out = r;
  return true;
}

bool InRange(const Civil& c) {
  if (c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59) return false;
  if (c.month != -1 && (c.month < 1 || c.month > 12)) return false;
  if (c.day != -1 && (c.day < 1 || c.day > 31)) return false;
  if (c.year != -1 && (c.year < 2000 || c.year > 2099)) return false;
  return true;
}

bool Leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t MonthLength(int64_t y, int32_t m) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

int64_t SecondsOf(int64_t days, const Civil& c) {
  return days * 86400 + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + (c.second < 0 ? 0 : c.second);
}

}  // namespace

bool ParseWhen(std::string_view text, Civil& out) {
  for (int parts : {3, 2, 0}) {
    Civil c;
    if (TryForm(text, parts, c)) {
      if (!InRange(c)) return false;
      out = c;
      return true;
    }
  }
  return false;
}

int64_t DaysFromCivil(int64_t year, int32_t month, int32_t day) {
  // Eras of 400 years start on 1 March, so the leap day is the last day of a year.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t SecondsUntil(const Civil& now, const Civil& when) {
  const int64_t nowSec = SecondsOf(DaysFromCivil(now.year, now.month, now.day), now);
  if (when.month == -1 || when.day == -1) {
    // A time of day: today, or tomorrow once more than a minute past.
    int64_t target = SecondsOf(DaysFromCivil(now.year, now.month, now.day), when);
    int64_t diff = target - nowSec;
    if (diff >= 0) return diff;
    if (diff >= -60) return 0;
    return diff + 86400;
  }
  const int64_t year = when.year == -1 ? now.year : when.year;
  // A record made by hand may name a month or day that no calendar has.
  if (when.month < 1 || when.month > 12 || when.day < 1) return -2;
  if (when.day > MonthLength(year, when.month)) return -2;
  int64_t diff = SecondsOf(DaysFromCivil(year, when.month, when.day), when) - nowSec;
  if (diff >= 0) return diff;
  if (diff >= -60) return 0;
  return -1;
}

}  // namespace zibrec_core
