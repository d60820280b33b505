/*
 * Reads a manifest in two stages: the JSON text becomes a value tree with bounded nesting, then
 * the tree is checked field by field and copied into a Manifest. Faults travel as message strings
 * in std::expected, and the first one ends the reading, so a caller gets a complete manifest or
 * none. Strings from the tree pass through json_str_field, which treats a missing, mistyped or
 * blank member alike; the callers decide whether that is an error or a default.
 */
#include "tavirel-play/src/manifest.hpp"

#include "platform/base/numbers.hpp"
#include "platform/base/text.hpp"
#include "platform/base/try.hpp"
#include "tavirel-api/src/text.hpp"

#include <algorithm>

namespace play {
namespace {

using nlohmann::json;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Builds the value tree from the reader's events, so that the reader's own fault description
// reaches us without an exception, and so that nesting is bounded as it is read.
class TreeBuilder {
public:
  explicit TreeBuilder(json& root) : m_root(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(json::number_integer_t value) { return place(value); }
  bool number_unsigned(json::number_unsigned_t value) { return place(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return place(value); }
  bool string(json::string_t& value) { return place(std::move(value)); }
  bool binary(json::binary_t& value) { return place(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  // The reader reports a key just before its value, so the slot made here is filled by the next
  // insert().
  bool key(json::string_t& name) {
    // A repeated key overwrites the earlier member.
    m_member = &(*m_open.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Returning false stops the reader; the text is kept because sax_parse itself reports only
  // success or failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& fault) {
    m_fault = fault.what();
    return false;
  }

  bool too_deep() const { return m_too_deep; }
  const std::string& fault() const { return m_fault; }

private:
  // Puts a value where the reader stands: at the root when nothing is open, at the end of an open
  // array, or in the member named last. It returns the stored place, so that open() can go on
  // filling a container there.
  json* insert(json value) {
    if (m_open.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    json& parent = *m_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *m_member = std::move(value);
    return m_member;
  }
  bool place(json value) {
    insert(std::move(value));
    return true;
  }
  bool open(json container) {
    // Checked before the container is stored, so exactly manifest_nesting_limit levels may be open
    // at once and the next bracket stops the reader.
    if (m_open.size() >= manifest_nesting_limit) {
      m_too_deep = true;
      return false;
    }
    // The pointer stays valid because only the innermost container grows. A parent array could
    // move its elements when it gets another one, but by then the child has been closed and its
    // pointer popped.
    m_open.push_back(insert(std::move(container)));
    return true;
  }
  bool close() {
    m_open.pop_back();
    return true;
  }

  json& m_root;
  std::vector<json*> m_open;  // the containers being filled, outermost first
  json* m_member = nullptr;   // the object member that the next value fills
  bool m_too_deep = false;
  std::string m_fault;
};

// Where the first bracket beyond the nesting limit stands, as "line L, column C" counted the
// way the reader counts (lines by line feeds, columns in bytes). The reader accepted all text
// before that bracket, so a plain scan of strings and brackets finds it.
std::string too_deep_position(std::string_view text) {
  // Brackets inside strings must not count, so the scan tracks quotes, and a backslash shields the
  // character after it from ending the string.
  std::size_t depth = 0, line = 1, line_start = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > manifest_nesting_limit)
        return "line " + std::to_string(line) + ", column " + std::to_string(i - line_start + 1);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(text.size() - line_start);
}

// The reader's description without its "[json.exception.parse_error.101] " tag.
std::string without_exception_tag(std::string text) {
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Keeps a name to a single path component: separators and colons are refused, and the leading-dot
// rule covers "." and ".." too. "game.exe" passes, while "sub/game.exe" and "game.exe.part" don't.
bool is_bad_file_name(std::string_view name) {
  return name.empty() || name.starts_with('.') || name.find_first_of("/\\:") != std::string_view::npos ||
         name.ends_with(".old") || name.ends_with(".part");
}

bool is_lower_hex_digest(std::string_view digest) {
  return digest.size() == 64 &&
         std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every part between dots must parse as a decimal number, but the message quotes the whole
// version.
std::expected<void, std::string> check_version(const std::string& version) {
  for (const std::string_view part : base::split(version, '.'))
    if (!parse_version_part(part)) return std::unexpected("odd version " + api::debug_quoted(version));
  return {};
}

} // namespace

std::expected<nlohmann::json, std::string> parse_manifest_json(std::string_view body) {
  // The reader would skip a byte-order mark by itself; a manifest must not carry one.
  if (body.starts_with(byte_order_mark))
    return std::unexpected("bad manifest: parse error at line 1, column 1: a byte-order mark before the value");
  json document;
  TreeBuilder builder(document);
  const bool read = json::sax_parse(body.begin(), body.end(), &builder, nlohmann::json::input_format_t::json,
                                    /*strict=*/true);
  // Must come before the check of read: stopping for depth also makes the parse fail, but without
  // a parse_error call, so the fault text would be empty.
  if (builder.too_deep())
    return std::unexpected("bad manifest: parse error at " + too_deep_position(body) + ": nesting deeper than " +
                           std::to_string(manifest_nesting_limit) + " levels");
  if (!read) return std::unexpected("bad manifest: " + without_exception_tag(builder.fault()));
  return document;
}

std::expected<Manifest, std::string> read_manifest(std::string body) {
  const json document = TRY(parse_manifest_json(body));
  Manifest manifest;
  auto version = json_str_field(document, "version");
  if (!version) return std::unexpected("the manifest names no version");
  TRY(check_version(*version));
  manifest.version = std::move(*version);

  const auto files = document.find("files");
  // The tree is known to be an object here, since a version was found in it. An empty list is
  // accepted.
  if (files == document.end() || !files->is_array()) return std::unexpected("the manifest lists no files");
  // One bad entry refuses the whole manifest.
  for (const json& element : *files) manifest.files.push_back(TRY(parse_file_entry(element)));

  manifest.min_version = json_str_field(document, "min_version");
  manifest.notes = json_str_field(document, "notes").value_or("");
  // The text is kept as received; the tree wouldn't give it back, as it has lost the spacing and
  // any repeated keys. Moving it is fine now because the tree holds its own copies.
  manifest.raw_json = std::move(body);
  return manifest;
}

std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  // The trimmed view points into the tree's string, so a copy is returned.
  const std::string_view trimmed = base::trim_white_space(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<FileEntry, std::string> parse_file_entry(const nlohmann::json& element) {
  FileEntry entry;
  // The name is checked first because the later messages begin with it. An element that is no
  // object has no name either and fails here.
  entry.name = json_str_field(element, "name").value_or("");
  if (is_bad_file_name(entry.name)) return std::unexpected("odd file name " + api::debug_quoted(entry.name));

  // Upper-case digests are accepted but stored in lower case, the form file_sha256_hex gives, so
  // the two can be compared as text.
  entry.sha256 = base::ascii_lower(json_str_field(element, "sha256").value_or(""));
  if (!is_lower_hex_digest(entry.sha256)) return std::unexpected(entry.name + ": odd sha256");

  entry.url = json_str_field(element, "url").value_or("");
  if (!entry.url.starts_with("https://") && !entry.url.starts_with("http://"))
    return std::unexpected(entry.name + ": odd url");

  if (element.is_object()) {
    // Only an unsigned integer token counts: 12.0, -1 and "12" all leave the size at 0.
    const auto size = element.find("size");
    if (size != element.end() && size->is_number_unsigned()) entry.size = size->get<std::uint64_t>();
    const auto optional = element.find("optional");
    if (optional != element.end() && optional->is_boolean()) entry.optional = optional->get<bool>();
  }
  return entry;
}

std::optional<std::uint64_t> parse_version_part(std::string_view part) { return base::parse_decimal_u64(part); }

} // namespace play
