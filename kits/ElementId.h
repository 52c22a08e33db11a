#pragma once

#include <optional>
#include <string>
#include <string_view>

// A BIM element's id travels in its geode's name: the decimal number between square brackets
// ("Door [1234]") or after the last colon ("Basic Wall:Generic:1002"). The pick handler, the
// schedule and the selector each read it with a small rule of their own; names that carry no
// number there carry no id (0 is a real id, so it never stands for "none").

// The integer at the start of text, read as the C library reads one: leading blanks, an
// optional sign, then digits up to the first other character. None without a digit or when
// the value does not fit an int.
std::optional<int> readElementIdNumber(std::string_view text);

// Pick handler: the text between the first '[' and the first ']' (everything after the '['
// when that ']' comes first); a name without both brackets needs at least three
// colon-separated non-empty parts and gives the last one.
std::optional<int> pickElementId(std::string_view name);

// Schedule: the text after the last '[' up to the last ']' (to the end when that ']' comes
// first), unless the two stand side by side; otherwise the text after the last ':'.
std::optional<int> scheduleElementId(std::string_view name);

// Selector: the text the schedule's rule reads its number from, handed to the page as written
// ("Wall [007]" gives "007"); empty when the name has no such text.
std::string selectorElementIdText(std::string_view name);
