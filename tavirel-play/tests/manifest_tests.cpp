/*
 * Pins down the reading rules of the feed from the outside in: Base64 and the signature text,
 * version parts and text fields, then whole manifests and single file entries. Most tests walk a
 * table of inputs and print the input or its label on failure. The helpers entry, manifest and
 * nested_arrays build JSON text, so a case spells out just the part it bends. Refusals are
 * compared by their exact text where the project words them, and by position where the JSON reader
 * does.
 */
#include "tavirel-play/src/base64.hpp"
#include "tavirel-play/src/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace play {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts each char to an unsigned byte, so "\xFB" compares as 251 even where char is signed.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---- Base64 ----

TEST(Base64, AcceptsOnlyTheCanonicalStandardForm) {
  // Canonical means one text for each byte string. "Zg==" and "Zh==" both carry the byte 0x66, but
  // g is 32 (100000) and h is 33 (100001), and the last four bits of that digit hold no data, so
  // only the form with zeros there passes. With one padding sign two bits are spare: 8 is 60
  // (111100) and passes, 9 is 61 (111101) and fails.
  const struct {
    std::string_view text;
    std::optional<std::string_view> decoded;
  } cases[] = {
      {.text = "", .decoded = ""},
      {.text = "Zg==", .decoded = "f"},
      {.text = "Zm8=", .decoded = "fo"},
      {.text = "Zm9v", .decoded = "foo"},
      {.text = "Zm9vYg==", .decoded = "foob"},
      {.text = "+/8=", .decoded = "\xFB\xFF"},
      {.text = "-_8=", .decoded = std::nullopt},        // URL-safe alphabet
      {.text = "Zg", .decoded = std::nullopt},          // padding missing
      {.text = "Zm8", .decoded = std::nullopt},
      {.text = "Zg=", .decoded = std::nullopt},
      {.text = "Zh==", .decoded = std::nullopt},        // low bits that carry no data are set
      {.text = "Zm9=", .decoded = std::nullopt},
      {.text = "Zm 9v", .decoded = std::nullopt},       // white space inside
      {.text = "Zm9v\n", .decoded = std::nullopt},
      {.text = "Zm9v\r\nYg==", .decoded = std::nullopt},
      {.text = "Zg==Zg==", .decoded = std::nullopt},    // padding before the last group
      {.text = "Z===", .decoded = std::nullopt},
      {.text = "Zg=a", .decoded = std::nullopt},
      {.text = "====", .decoded = std::nullopt},
      {.text = "Zm9v\xC3\xA9\xC3\xA9", .decoded = std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64_canonical(c.text);
    if (c.decoded) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, bytes_of(*c.decoded)) << c.text;
    } else {
      EXPECT_FALSE(decoded) << c.text;
    }
  }
}

TEST(Base64, SignatureTextIsTrimmedButNotOtherwiseLoosened) {
  // Trimming follows Unicode White_Space at the ends only: U+3000 (E3 80 80) and U+00A0 (C2 A0)
  // go, a line break inside stays and fails. The strict Base64 rules still hold afterwards, so
  // "Zg\n" becomes "Zg" and fails for its missing padding.
  const struct {
    std::string_view body;
    bool decodes;
  } cases[] = {
      {.body = "Zm9v", .decodes = true},
      {.body = "Zm9v\n", .decodes = true},
      {.body = "Zm9v\r\n", .decodes = true},
      {.body = "  Zm9v \t", .decodes = true},
      {.body = "\xE3\x80\x80Zm9v\xC2\xA0", .decodes = true},
      {.body = "Zm\n9v", .decodes = false},
      {.body = "\xFFZm9v", .decodes = false},  // the replacement character is no white space
      {.body = "Zg\n", .decodes = false},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_signature_text(c.body);
    // PrintToString makes line breaks and raw bytes visible as escapes in the failure message.
    EXPECT_EQ(decoded.has_value(), c.decodes) << testing::PrintToString(c.body);
    // The accepted bodies all stand for "foo". A body that decodes against the table has already
    // failed above and has no expected bytes to compare.
    if (decoded && c.decodes) {
      EXPECT_EQ(*decoded, bytes_of("foo"));
    }
  }
}

// ---- version parts and text fields ----

TEST(ParseVersionPart, ReadsUnsigned64BitDecimal) {
  // The limit is exact: 18446744073709551615 is 2^64 - 1 and passes, while one more would wrap to
  // 0 in 64 bits and must give none. Leading zeros do not count against a part, and one plus sign
  // is taken, but it needs a digit after it. A minus sign is refused even for zero.
  const struct {
    std::string_view part;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {.part = "0", .value = 0},
      {.part = "+7", .value = 7},
      {.part = "007", .value = 7},
      {.part = "18446744073709551615", .value = UINT64_MAX},
      {.part = "18446744073709551616", .value = std::nullopt},
      {.part = "99999999999999999999", .value = std::nullopt},
      {.part = "", .value = std::nullopt},
      {.part = "+", .value = std::nullopt},
      {.part = "-", .value = std::nullopt},
      {.part = "-1", .value = std::nullopt},
      {.part = "-0", .value = std::nullopt},
      {.part = "++1", .value = std::nullopt},
      {.part = "1a", .value = std::nullopt},
      {.part = " 1", .value = std::nullopt},
      {.part = "\xEF\xBC\x91", .value = std::nullopt},  // a full-width digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_part(c.part), c.value) << c.part;
}

TEST(JsonStrField, TakesOnlyNonBlankStringsOfObjects) {
  const auto document = nlohmann::json::parse(
      R"({"text": "  x y\u3000", "blank": " \t\u00a0", "number": 5, "empty": "", "list": ["a"]})");
  EXPECT_EQ(json_str_field(document, "text"), "x y");
  EXPECT_EQ(json_str_field(document, "blank"), std::nullopt);
  EXPECT_EQ(json_str_field(document, "number"), std::nullopt);
  EXPECT_EQ(json_str_field(document, "empty"), std::nullopt);
  // A list is not searched for a string inside it.
  EXPECT_EQ(json_str_field(document, "list"), std::nullopt);
  EXPECT_EQ(json_str_field(document, "missing"), std::nullopt);
  // nlohmann::json throws when a const array or string is indexed by a key, so a value that is not
  // an object has to give none before such a lookup.
  EXPECT_EQ(json_str_field(nlohmann::json::array({"text"}), "text"), std::nullopt);
  EXPECT_EQ(json_str_field(nlohmann::json("text"), "text"), std::nullopt);
}

// ---- the manifest ----

constexpr std::string_view digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One file entry with the given members after a good name, digest and URL; a member given
// again in `extra` overrides the earlier one.
std::string entry(std::string_view extra = "") {
  // The closing brace is left off until the end, so that extra lands inside the object. Since
  // extra comes last, entry with "size": 12 has four members, and entry with a new "name" has that
  // name twice, of which the later counts.
  std::string text = R"({"name": "a.dll", "sha256": ")" + std::string(digest) + R"(", "url": "https://h/a.dll")";
  if (!extra.empty()) text += ", " + std::string(extra);
  return text + "}";
}

// The version is JSON text with its own quotes, not a bare string, so a case can also pass the
// number 1.2. With no files and the default version the result is {"version": "1.2.3", "files":
// []}, 33 characters long, which the column numbers further down rely on.
std::string manifest(std::string_view files, std::string_view version = R"("1.2.3")") {
  return R"({"version": )" + std::string(version) + R"(, "files": [)" + std::string(files) + "]}";
}

// The innermost array is empty: two levels give [[]].
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ReadManifest, RefusesWhatBreaksTheRules) {
  const struct {
    std::string label, body, error;
  } cases[] = {
      // names
      {"parent", manifest(entry(R"("name": "../a.dll")")), R"(odd file name "../a.dll")"},
      {"hidden", manifest(entry(R"("name": ".hidden")")), R"(odd file name ".hidden")"},
      {"backslash", manifest(entry(R"("name": "a\\b.dll")")), R"(odd file name "a\\b.dll")"},
      {"slash", manifest(entry(R"("name": "a/b.dll")")), R"(odd file name "a/b.dll")"},
      {"colon", manifest(entry(R"("name": "c:x.dll")")), R"(odd file name "c:x.dll")"},
      {"old", manifest(entry(R"("name": "a.old")")), R"(odd file name "a.old")"},
      {"part", manifest(entry(R"("name": " a.part ")")), R"(odd file name "a.part")"},
      {"quote", manifest(entry(R"("name": ".a\"b")")), R"(odd file name ".a\"b")"},
      {"blank name", manifest(entry(R"("name": "  ")")), R"(odd file name "")"},
      {"name not text", manifest(entry(R"("name": 5)")), R"(odd file name "")"},
      {"entry not object", manifest(R"("a.dll")"), R"(odd file name "")"},
      {"no name", manifest(R"({"sha256": "x"})"), R"(odd file name "")"},
      // digests
      {"short digest", manifest(entry(R"("sha256": ")" + std::string(digest.substr(1)) + R"(")")), "a.dll: odd sha256"},
      {"long digest", manifest(entry(R"("sha256": ")" + std::string(digest) + R"(0")")), "a.dll: odd sha256"},
      {"non-hex digest", manifest(entry(R"("sha256": ")" + std::string(digest.substr(1)) + R"(g")")), "a.dll: odd sha256"},
      {"no digest", manifest(R"({"name": "a.dll", "url": "https://h/a.dll"})"), "a.dll: odd sha256"},
      // URLs
      {"capital scheme", manifest(entry(R"("url": "HTTPS://h/a.dll")")), "a.dll: odd url"},
      {"ftp", manifest(entry(R"("url": "ftp://h/a.dll")")), "a.dll: odd url"},
      {"no url", manifest(entry(R"("url": null)")), "a.dll: odd url"},
      // the first bad entry decides
      {"first of two", manifest(entry(R"("url": "x")") + "," + entry(R"("name": ".x")")), "a.dll: odd url"},
      // versions
      {"empty part", manifest("", R"("1..2")"), R"(odd version "1..2")"},
      {"suffix", manifest("", R"("1.2.3-beta")"), R"(odd version "1.2.3-beta")"},
      {"letter", manifest("", R"("1.x")"), R"(odd version "1.x")"},
      {"trailing dot", manifest("", R"("1.")"), R"(odd version "1.")"},
      {"too large", manifest("", R"("18446744073709551616")"), R"(odd version "18446744073709551616")"},
      {"version number", manifest("", "1.2"), "the manifest names no version"},
      {"blank version", manifest("", R"(" ")"), "the manifest names no version"},
      {"no version", R"({"files": []})", "the manifest names no version"},
      {"not an object", R"([{"version": "1"}])", "the manifest names no version"},
      // files
      {"no files", R"({"version": "1"})", "the manifest lists no files"},
      {"files object", R"({"version": "1", "files": {}})", "the manifest lists no files"},
      {"files text", R"({"version": "1", "files": "a.dll"})", "the manifest lists no files"},
      // the JSON text itself
      {"byte-order mark", "\xEF\xBB\xBF" + manifest(""),
       "bad manifest: parse error at line 1, column 1: a byte-order mark before the value"},
      {"too deep", R"({"version": "1", "files": [], "x": )" + nested_arrays(128) + "}",
       "bad manifest: parse error at line 1, column 163: nesting deeper than 128 levels"},
      {"far too deep", R"({"version": "1", "files": [], "x": )" + nested_arrays(100000) + "}",
       "bad manifest: parse error at line 1, column 163: nesting deeper than 128 levels"},
      {"too deep, later line", "{\n\"x\": \"[{\",\n\"y\": " + nested_arrays(128) + "}",
       "bad manifest: parse error at line 3, column 133: nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    const auto result = read_manifest(c.body);
    // error() may be read only when the result holds no value, so a wrongly accepted body has to
    // end the test here.
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.error) << c.label;
  }
}

// The reader's own words follow "bad manifest: "; what the user needs is where it stopped.
TEST(ReadManifest, ReportsTheReadersDescriptionWithItsPosition) {
  const struct {
    std::string label, body, position;
  } cases[] = {
      {"text after the object", manifest("") + " x", "line 1, column 35"},
      {"second object", manifest("") + "\n{}", "line 2, column 1"},
      {"cut short", "{\"version\": \"1\",\n \"files\": [", "line 2, column 12"},
      {"empty body", "", "line 1, column 1"},
      {"bare word", "{\"version\": 1x}", "line 1, column 14"},
      {"invalid UTF-8", "{\"version\": \"\xFF\"}", "line 1, column 14"},
  };
  for (const auto& c : cases) {
    const auto result = read_manifest(c.body);
    ASSERT_FALSE(result) << c.label;
    // Only the start is compared, so a change in the reader's wording does not break the test.
    EXPECT_TRUE(result.error().starts_with("bad manifest: parse error at " + c.position + ": ")) << c.label << ": "
                                                                                                   << result.error();
  }
}

TEST(ReadManifest, AcceptsAWholeManifestAndKeepsItsBytes) {
  // Covers what is allowed around the required members: blanks inside the texts, an unknown
  // member, white space after the object, and escapes such as \t and \n in the notes, which are
  // trimmed once decoded. The name b.OLD passes although a.old is refused, because the suffix rule
  // looks at the case of the letters.
  const std::string body = "{\"version\": \" 1.2.3 \", \"min_version\": \" 1.0 \", \"notes\": \"\\tnew\\n\", "
                           "\"extra\": {\"ignored\": true}, \"files\": [" +
                           entry() + ", " + entry(R"("name": " b.OLD ", "optional": true, "size": 12)") +
                           "]}\r\n \t";
  const auto result = read_manifest(body);
  ASSERT_TRUE(result) << result.error();
  // Trimming touches the fields, not this copy: it keeps the trailing white space and the unknown
  // member, as the signature is made over these bytes.
  EXPECT_EQ(result->raw_json, body);
  EXPECT_EQ(result->version, "1.2.3");
  EXPECT_EQ(result->min_version, "1.0");
  EXPECT_EQ(result->notes, "new");
  ASSERT_EQ(result->files.size(), 2u);
  EXPECT_EQ(result->files[0].name, "a.dll");
  EXPECT_EQ(result->files[0].sha256, digest);
  EXPECT_EQ(result->files[0].url, "https://h/a.dll");
  // The first entry gives neither size nor optional, so the defaults of FileEntry remain.
  EXPECT_EQ(result->files[0].size, 0u);
  EXPECT_FALSE(result->files[0].optional);
  EXPECT_EQ(result->files[1].name, "b.OLD");
  EXPECT_EQ(result->files[1].size, 12u);
  EXPECT_TRUE(result->files[1].optional);
}

TEST(ReadManifest, AcceptsTheEdgesOfTheRules) {
  // Each case sits just inside a limit that RefusesWhatBreaksTheRules crosses. The object and 127
  // arrays make exactly 128 levels, and 200 brackets inside a text make none. The version is kept
  // as written, so "+1.2" does not lose its plus sign. An empty file list is valid, while a
  // missing one is not.
  const struct {
    std::string label, body, version;
  } cases[] = {
      {"plus sign", manifest("", R"("+1.2")"), "+1.2"},
      {"one part", manifest("", R"("7")"), "7"},
      {"largest part", manifest("", R"("18446744073709551615.0")"), "18446744073709551615.0"},
      {"no files", manifest(""), "1.2.3"},
      {"128 levels", R"({"version": "1", "files": [], "x": )" + nested_arrays(127) + "}", "1"},
      {"brackets inside texts", R"({"version": "1", "files": [], "x": ")" + std::string(200, '[') + R"("})", "1"},
  };
  for (const auto& c : cases) {
    const auto result = read_manifest(c.body);
    ASSERT_TRUE(result) << c.label << ": " << result.error();
    EXPECT_EQ(result->version, c.version) << c.label;
    EXPECT_EQ(result->min_version, std::nullopt) << c.label;
    EXPECT_EQ(result->notes, "") << c.label;
  }
}

TEST(ReadManifest, OptionalTextsCountAsAbsentWhenBlankOrNotText) {
  // A number is no error for these two members, unlike for version, where it counts as missing and
  // the manifest is refused.
  const auto result = read_manifest(R"({"version": "1", "files": [], "min_version": "  ", "notes": 5})");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->min_version, std::nullopt);
  EXPECT_EQ(result->notes, "");
}

TEST(ParseFileEntry, ReadsEachMemberByItsOwnRule) {
  const std::string upper_digest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  // The table gives only what differs from the plain entry. Members left out of expected keep the
  // FileEntry defaults, size 0 and optional false, which is also what a value of the wrong kind
  // must give: "optional": 1 and "size": "12" are ignored, not refused.
  const struct {
    std::string label, extra;
    FileEntry expected;
  } cases[] = {
      {"defaults", "", {.name = "a.dll"}},
      {"trimmed name", R"("name": "  a.dll\n")", {.name = "a.dll"}},
      {"capital suffixes", R"("name": "a.Part")", {.name = "a.Part"}},
      {"upper-case digest", R"("sha256": ")" + upper_digest + R"(")", {.name = "a.dll"}},
      {"http", R"("url": " http://h/a.dll ")", {.name = "a.dll", .url = "http://h/a.dll"}},
      {"size", R"("size": 12)", {.name = "a.dll", .size = 12}},
      {"largest size", R"("size": 18446744073709551615)", {.name = "a.dll", .size = UINT64_MAX}},
      {"size beyond 64 bits", R"("size": 18446744073709551616)", {.name = "a.dll"}},
      {"size with fraction", R"("size": 12.0)", {.name = "a.dll"}},
      {"size with exponent", R"("size": 1e3)", {.name = "a.dll"}},
      {"negative size", R"("size": -1)", {.name = "a.dll"}},
      {"size as text", R"("size": "12")", {.name = "a.dll"}},
      {"optional", R"("optional": true)", {.name = "a.dll", .optional = true}},
      {"optional false", R"("optional": false)", {.name = "a.dll"}},
      {"optional as text", R"("optional": "true")", {.name = "a.dll"}},
      {"optional as number", R"("optional": 1)", {.name = "a.dll"}},
  };
  for (const auto& c : cases) {
    // nlohmann::json stores 12.0, 1e3 and 18446744073709551616 as floating point and -1 as a
    // signed integer, so these sizes fall back to 0. 18446744073709551615 still fits the unsigned
    // kind and is kept in full.
    const auto element = nlohmann::json::parse(entry(c.extra));
    const auto result = parse_file_entry(element);
    ASSERT_TRUE(result) << c.label << ": " << result.error();
    EXPECT_EQ(result->name, c.expected.name) << c.label;
    // The same digest is expected for all cases, so the upper-case one has to come out in lower
    // case.
    EXPECT_EQ(result->sha256, digest) << c.label;
    // An empty url in the table means that the case leaves the URL of entry alone.
    EXPECT_EQ(result->url, c.expected.url.empty() ? "https://h/a.dll" : c.expected.url) << c.label;
    EXPECT_EQ(result->size, c.expected.size) << c.label;
    EXPECT_EQ(result->optional, c.expected.optional) << c.label;
  }
}

} // namespace
} // namespace play
