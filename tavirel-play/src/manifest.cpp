#include "tavirel-play/src/manifest.hpp"

#include "platform/base/numbers.hpp"
#include "platform/base/text.hpp"
#include "platform/base/try.hpp"
#include "platform/base/utf.hpp"
#include "tavirel-api/src/text.hpp"

#include <algorithm>
#include <set>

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
  bool key(json::string_t& name) {
    // A repeated key overwrites the earlier member.
    m_member = &(*m_open.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& fault) {
    m_fault = fault.what();
    return false;
  }

  bool too_deep() const { return m_too_deep; }
  const std::string& fault() const { return m_fault; }

private:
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
    if (m_open.size() >= manifest_nesting_limit) {
      m_too_deep = true;
      return false;
    }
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

// Names that Windows opens as devices wherever they stand, with any extension and in any letter
// case: "aux" or "COM1" would open a serial port and hang the setup.
bool is_device_name(std::string_view name) {
  std::string stem = base::ascii_lower(name.substr(0, name.find('.')));
  // Windows drops trailing blanks before it compares ("CON .txt" is the console too).
  while (stem.ends_with(' ')) stem.pop_back();
  static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const std::string_view device : devices)
    if (stem == device) return true;
  if (stem.starts_with("com") || stem.starts_with("lpt")) {
    const std::string_view number = std::string_view(stem).substr(3);
    // Windows counts the superscript digits 1 to 3 as port numbers as well.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
  }
  return false;
}

// NUL would cut the name short on the way to Windows, so that two entries share a file.
bool has_control_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Windows drops a name's trailing dots, so "a.dll." would be the file "a.dll".
bool is_bad_file_name(std::string_view name) {
  return name.empty() || name.starts_with('.') || name.ends_with('.') || name.find_first_of("/\\:") != std::string_view::npos ||
         name.ends_with(".old") || name.ends_with(".part") || has_control_character(name) || is_device_name(name);
}

// One letter of a name in the case Windows compares file names in: the upper and lower case
// pairs of the Latin (Vietnamese included), Greek and Cyrillic letters fold to one.
char32_t fold_case(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x178) return 0xFF;
  if (c == 0x1A0 || c == 0x1AF) return c + 1;  // Ơ and Ư
  const bool even_upper = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
                          (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF);
  if (even_upper) return c | 1;
  const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (odd_upper && (c & 1)) return c + 1;
  return c;
}

// The name as Windows tells file names apart: two names with equal keys are one file.
std::u32string file_name_key(std::string_view name) {
  std::u32string key;
  for (std::size_t at = 0; at < name.size();) {
    const base::DecodedUtf8 decoded = base::decode_utf8_at(name, at);
    key.push_back(fold_case(decoded.code_point.value_or(0xFFFD)));
    at += decoded.length;
  }
  return key;
}

bool is_lower_hex_digest(std::string_view digest) {
  return digest.size() == 64 &&
         std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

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
  if (files == document.end() || !files->is_array()) return std::unexpected("the manifest lists no files");
  std::set<std::u32string> names;
  for (const json& element : *files) {
    FileEntry entry = TRY(parse_file_entry(element));
    // Windows' file names ignore letter case: two such entries would fight over one file.
    if (!names.insert(file_name_key(entry.name)).second)
      return std::unexpected("odd file name " + api::debug_quoted(entry.name));
    manifest.files.push_back(std::move(entry));
  }

  manifest.min_version = json_str_field(document, "min_version");
  manifest.notes = json_str_field(document, "notes").value_or("");
  manifest.raw_json = std::move(body);
  return manifest;
}

std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(key);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<FileEntry, std::string> parse_file_entry(const nlohmann::json& element) {
  FileEntry entry;
  entry.name = json_str_field(element, "name").value_or("");
  if (is_bad_file_name(entry.name)) return std::unexpected("odd file name " + api::debug_quoted(entry.name));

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
