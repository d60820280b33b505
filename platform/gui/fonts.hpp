// Font definitions (named font data and the families that list them in fallback order) and
// the loaded fonts that text layout asks for glyphs: metrics and kerning in points, coverage
// rasterised at the physical pixel size into the shared atlas. The toolkit embeds no face of
// its own: its built-in fonts are whatever the creator of the context hands it (the Win32 shell
// reads the system's UI fonts at start), so an empty set of built-ins is valid and draws no glyph.
#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/font_atlas.hpp"

namespace gui {

struct FontTweak {
  float scale = 1.0f;            // multiplies the requested size
  float y_offset_factor = 0.0f;  // vertical shift as a fraction of the size (down is positive)
  float y_offset = 0.0f;         // vertical shift in points
  friend bool operator==(const FontTweak&, const FontTweak&) = default;
};

// The bytes of one font file and the face to take from it.
struct FontData {
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const void> owner;  // keeps `bytes` alive; empty for static data
  std::uint32_t index = 0;            // face index inside a collection
  FontTweak tweak;

  // Bytes that live as long as the program (embedded assets).
  static FontData from_static(std::span<const std::uint8_t> bytes);
  static FontData from_owned(std::vector<std::uint8_t> bytes);
};

struct FontFamily {
  enum class Kind : std::uint8_t { proportional, monospace, named };
  Kind kind = Kind::proportional;
  std::string name;  // only for named families

  static FontFamily proportional() { return {Kind::proportional, {}}; }
  static FontFamily monospace() { return {Kind::monospace, {}}; }
  static FontFamily named(std::string name) { return {Kind::named, std::move(name)}; }
  friend auto operator<=>(const FontFamily&, const FontFamily&) = default;
  friend bool operator==(const FontFamily&, const FontFamily&) = default;
};

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  // Each family lists font names, first choice first; a character missing from one font is
  // looked up in the next.
  std::map<FontFamily, std::vector<std::string>> families;
};

// A size in points and a family. A family that is not defined falls back to the proportional one.
struct FontId {
  float size = 14.0f;
  FontFamily family = FontFamily::proportional();
  friend bool operator==(const FontId&, const FontId&) = default;
};

// A glyph as layout and painting need it.
struct GlyphInfo {
  std::int32_t face = -1;     // index of the face that drew it; -1 when no font has it
  std::uint32_t glyph = 0;    // glyph index inside that face
  float advance = 0.0f;       // points
  float y_offset = 0.0f;      // points, from the face's tweak
  AtlasRect atlas;            // coverage in the atlas (empty for a blank glyph)
  std::int16_t bitmap_x0 = 0; // pixels from the pen position
  std::int16_t bitmap_y0 = 0; // pixels from the baseline
};

// Vertical metrics of a row in one font: the first font of its family decides them.
struct RowMetrics {
  float height = 0.0f;  // points
  float ascent = 0.0f;  // points from the row's top to its baseline
};

class Fonts {
 public:
  explicit Fonts(std::size_t max_texture_side = 8192);
  ~Fonts();
  Fonts(Fonts&&) noexcept;
  Fonts& operator=(Fonts&&) noexcept;

  // Loads the faces of the definitions; a font whose bytes hold no face is left out. Glyphs
  // already in the atlas stay there; the cache of glyphs starts over.
  void set_definitions(const FontDefinitions& definitions);
  [[nodiscard]] const FontDefinitions& definitions() const { return m_definitions; }

  // The family's slot (undefined families give the proportional family's slot).
  [[nodiscard]] std::size_t family_slot(const FontFamily& family) const;
  [[nodiscard]] RowMetrics row_metrics(std::size_t family_slot, float size) const;
  // The glyph for a character at a size (points) and pixels per point: the first font of the
  // family that has it, else U+FFFD, else '?', else a blank glyph with no advance.
  [[nodiscard]] const GlyphInfo& glyph(std::size_t family_slot, float size, char32_t c,
                                       float pixels_per_point);
  // Kerning in points between two glyphs of the same face at a size; 0 across faces.
  [[nodiscard]] float kerning(const GlyphInfo& left, const GlyphInfo& right, float size) const;

  [[nodiscard]] FontAtlas& atlas() { return m_atlas; }
  [[nodiscard]] const FontAtlas& atlas() const { return m_atlas; }
  // A new texture side limit starts a new atlas and forgets the glyphs placed in the old one;
  // true when that happened.
  bool set_max_texture_side(std::size_t side);

 private:
  struct LoadedFont;
  struct GlyphKey {
    std::uint64_t family_and_char;
    std::uint32_t size_bits;
    std::uint32_t ppp_bits;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
  };
  struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept;
  };
  const GlyphInfo* find_in_family(std::size_t family_slot, float size, char32_t c,
                                  float pixels_per_point);

  FontDefinitions m_definitions;
  std::vector<LoadedFont> m_fonts;
  std::vector<std::vector<std::size_t>> m_family_fonts;  // slot -> indices into m_fonts
  std::map<FontFamily, std::size_t> m_family_slots;
  std::size_t m_proportional_slot = 0;
  std::unordered_map<GlyphKey, GlyphInfo, GlyphKeyHash> m_glyphs;
  std::size_t m_max_texture_side;
  FontAtlas m_atlas;
};

} // namespace gui
