/*
 * Turns font definitions into loaded faces and answers glyph, metric and kerning queries for the
 * text layout. Families are addressed by slot, each an ordered list of face indexes to try. A
 * glyph request looks in the glyph cache, then walks the family's faces, and rasterises into the
 * atlas when a face has no entry yet. Cached glyphs refer to faces and atlas positions, so
 * replacing either one clears them.
 */
#include "platform/gui/fonts.hpp"

#include <bit>
#include <cmath>

#include "platform/gui/font_face.hpp"

namespace gui {

// A face with the data it reads. Both live together, so the face cannot outlast its bytes when the
// data owns them.
struct Fonts::LoadedFont {
  std::string name;
  FontData data;  // keeps the bytes alive for the face
  detail::FontFace face;
  // Rasterised glyphs of this face by (glyph index, pixels per em).
  std::unordered_map<std::uint64_t, GlyphInfo> bitmaps;
};

// Without an owner, the bytes must stay in place for as long as the font is used.
FontData FontData::from_static(std::span<const std::uint8_t> bytes) {
  return {.bytes = bytes, .owner = nullptr, .index = 0, .tweak = {}};
}

// The span points into the shared vector, so copies of the FontData stay valid: each copy holds
// the owner and none moves the bytes.
FontData FontData::from_owned(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return {.bytes = std::span<const std::uint8_t>(*owner), .owner = owner, .index = 0, .tweak = {}};
}

std::size_t Fonts::GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
  std::uint64_t h = k.family_and_char * 0x9E3779B97F4A7C15ULL;
  h ^= (static_cast<std::uint64_t>(k.size_bits) << 32 | k.ppp_bits) + 0x7F4A7C159E3779B9ULL +
       (h << 6) + (h >> 2);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Loading empty definitions still creates the proportional and monospace slots, so family lookups
// have a valid fallback from the start.
Fonts::Fonts(std::size_t max_texture_side)
    : m_max_texture_side(max_texture_side), m_atlas(max_texture_side) {
  set_definitions({});
}

// Defined here because LoadedFont is a complete type only in this file.
Fonts::~Fonts() = default;
Fonts::Fonts(Fonts&&) noexcept = default;
Fonts& Fonts::operator=(Fonts&&) noexcept = default;

// Rebuilds all tables from scratch. The caches go first, since face indexes and slots are assigned
// anew. Slot 0 is proportional, slot 1 monospace, and named families follow.
void Fonts::set_definitions(const FontDefinitions& definitions) {
  m_definitions = definitions;
  m_fonts.clear();
  m_glyphs.clear();
  m_family_fonts.clear();
  m_family_slots.clear();
  std::map<std::string, std::size_t> by_name;
  for (const auto& [name, data] : m_definitions.font_data) {
    auto face = detail::FontFace::open(data.bytes, data.index);
    // Data that cannot be opened is skipped; names that refer to it are ignored when the families
    // are built.
    if (!face) continue;
    // The current size is the index the font gets from the push on the next line.
    by_name.emplace(name, m_fonts.size());
    m_fonts.push_back(LoadedFont{name, data, *face, {}});
  }
  auto add_family = [&](const FontFamily& family, const std::vector<std::string>* names) {
    std::vector<std::size_t> fonts;
    if (names) {
      for (const auto& name : *names) {
        if (auto it = by_name.find(name); it != by_name.end()) fonts.push_back(it->second);
      }
    }
    // A family without usable fonts still gets a slot with an empty list, which row_metrics() and
    // glyph() both handle.
    m_family_slots.emplace(family, m_family_fonts.size());
    m_family_fonts.push_back(std::move(fonts));
  };
  auto listed = [&](const FontFamily& family) -> const std::vector<std::string>* {
    auto it = m_definitions.families.find(family);
    return it == m_definitions.families.end() ? nullptr : &it->second;
  };
  add_family(FontFamily::proportional(), listed(FontFamily::proportional()));
  m_proportional_slot = 0;
  add_family(FontFamily::monospace(), listed(FontFamily::monospace()));
  for (const auto& [family, names] : m_definitions.families) {
    if (family.kind == FontFamily::Kind::named) add_family(family, &names);
  }
}

// Returns true only when the side changed, which tells the caller that atlas positions it still
// holds are stale. The faces stay loaded; their glyphs are rasterised again on demand.
bool Fonts::set_max_texture_side(std::size_t side) {
  if (side == m_max_texture_side) return false;
  m_max_texture_side = side;
  m_atlas = FontAtlas(side);
  m_glyphs.clear();
  for (auto& font : m_fonts) font.bitmaps.clear();
  return true;
}

std::size_t Fonts::family_slot(const FontFamily& family) const {
  auto it = m_family_slots.find(family);
  return it == m_family_slots.end() ? m_proportional_slot : it->second;
}

// Only the first font of the family counts, so row height does not depend on which fallback face
// supplies a glyph. With 1000 units per em, ascent 800, descent -200, gap 100 and size 20, the
// ascent is 16 and the height 22. An empty family uses the size for both.
RowMetrics Fonts::row_metrics(std::size_t family_slot, float size) const {
  const auto& fonts = m_family_fonts.at(family_slot);
  if (fonts.empty()) return {.height = size, .ascent = size};
  const LoadedFont& font = m_fonts[fonts.front()];
  const float scale = size * font.data.tweak.scale / font.face.units_per_em();
  const float ascent = font.face.ascent() * scale;
  const float height = (font.face.ascent() - font.face.descent() + font.face.line_gap()) * scale;
  return {.height = height, .ascent = ascent};
}

const GlyphInfo* Fonts::find_in_family(std::size_t family_slot, float size, char32_t c,
                                       float pixels_per_point) {
  for (const std::size_t index : m_family_fonts.at(family_slot)) {
    LoadedFont& font = m_fonts[index];
    const std::uint32_t glyph = font.face.glyph_index(c);
    // Index 0 means the face lacks the character, so the next face in the list is tried.
    if (glyph == 0) continue;
    const float em_points = size * font.data.tweak.scale;
    const float pixels_per_em = em_points * pixels_per_point;
    const std::uint64_t bitmap_key =
        static_cast<std::uint64_t>(glyph) << 32 | std::bit_cast<std::uint32_t>(pixels_per_em);
    auto [it, inserted] = font.bitmaps.try_emplace(bitmap_key);
    GlyphInfo& info = it->second;
    if (inserted) {
      info.face = static_cast<std::int32_t>(index);
      info.glyph = glyph;
      info.advance = font.face.advance(glyph) * em_points / font.face.units_per_em();
      info.y_offset = font.data.tweak.y_offset_factor * size + font.data.tweak.y_offset;
      const detail::GlyphBitmap bitmap = font.face.rasterize(glyph, pixels_per_em);
      if (bitmap.width > 0 && bitmap.height > 0) {
        // A full atlas leaves the glyph blank but keeps its advance.
        if (auto place = m_atlas.add(bitmap.width, bitmap.height, bitmap.coverage)) {
          info.atlas = *place;
          info.bitmap_x0 = static_cast<std::int16_t>(bitmap.x0);
          info.bitmap_y0 = static_cast<std::int16_t>(bitmap.y0);
        }
      }
    }
    return &info;
  }
  return nullptr;
}

// Tries the character, then U+FFFD, then a question mark, and finally a blank. The outcome is
// stored under the requested character, so a missing one is searched for only once. The reference
// holds until the cache is cleared by new definitions or a new texture side.
const GlyphInfo& Fonts::glyph(std::size_t family_slot, float size, char32_t c,
                              float pixels_per_point) {
  // The slot sits above the 32 bits of the character: slot 1 with 'A' gives 0x100000041.
  const GlyphKey key{static_cast<std::uint64_t>(family_slot) << 32 | c,
                     std::bit_cast<std::uint32_t>(size),
                     std::bit_cast<std::uint32_t>(pixels_per_point)};
  if (auto it = m_glyphs.find(key); it != m_glyphs.end()) return it->second;
  const GlyphInfo* found = find_in_family(family_slot, size, c, pixels_per_point);
  if (!found) found = find_in_family(family_slot, size, U'\uFFFD', pixels_per_point);
  if (!found) found = find_in_family(family_slot, size, U'?', pixels_per_point);
  static constexpr GlyphInfo blank{};
  return m_glyphs.emplace(key, found ? *found : blank).first->second;
}

float Fonts::kerning(const GlyphInfo& left, const GlyphInfo& right, float size) const {
  // Glyph indexes mean something only within their own face, so pairs from different faces get no
  // kerning.
  if (left.face < 0 || left.face != right.face) return 0.0f;
  const LoadedFont& font = m_fonts[static_cast<std::size_t>(left.face)];
  const float units = font.face.kerning(left.glyph, right.glyph);
  if (units == 0.0f) return 0.0f;
  // Font units to points: -100 units at size 20 with 1000 units per em and a tweak scale of 1 give
  // -2.
  return units * size * font.data.tweak.scale / font.face.units_per_em();
}

} // namespace gui
