// Code point tables for debug quoting, generated from the Unicode data by
// tavirel-api/tools/unicode_tables.pl. Each table is sorted and its ranges do not overlap.
#pragma once
#include <span>

namespace api {

struct CodeRange {
  char32_t first;
  char32_t last;  // inclusive
};

// Code points of the property Grapheme_Extend (combining marks and their kin).
[[nodiscard]] std::span<const CodeRange> grapheme_extend_ranges();

// Separators other than the plain space, control, format, surrogate, private-use and
// unassigned code points.
[[nodiscard]] std::span<const CodeRange> not_printable_ranges();

} // namespace api
