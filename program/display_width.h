#pragma once

#include <locale.h>

#include <cstddef>
#include <string_view>

namespace tokscan {

// The columns UTF-8 text takes on a terminal, counted as the terminal counts
// them: a wide or fullwidth character takes two, a combining mark none.
// Text given here is valid UTF-8 without control characters (a name quoted
// by QuoteName, and ASCII around it).

// How a character's columns are found.
enum class WidthRule {
  EastAsian,  // Unicode's East Asian Width: wide and fullwidth 2, combining 0, others 1
  Locale,     // wcwidth(3) under the calling thread's locale, a UTF-8 one
};

// The rule for the user's terminal: Locale when the locale that the
// environment names for LC_CTYPE exists and is a UTF-8 one, else
// EastAsian.  With Locale, `*locale` is that locale, for uselocale(3) on
// the thread that measures (never the program's global locale, which the
// scanner's byte classes depend on); else it is left alone.
WidthRule UsersWidthRule(locale_t* locale);

std::size_t CharacterColumns(char32_t character, WidthRule rule);

// The columns of `text`.
std::size_t DisplayColumns(std::string_view text, WidthRule rule);

// The longest end of `text` at most `columns` wide that does not begin with
// a combining mark.
std::string_view LastColumns(std::string_view text, std::size_t columns, WidthRule rule);

// The longest start of `text` at most `columns` wide.
std::string_view FirstColumns(std::string_view text, std::size_t columns, WidthRule rule);

}  // namespace tokscan
