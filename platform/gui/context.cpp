// Sections: construction and frames; focus; text; textures; interaction.
#include "platform/gui/context.hpp"

#include <algorithm>
#include <bit>
#include <functional>

namespace gui {
namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  // splitmix64's finaliser over the running value.
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

// Key for the galley cache. It need not be unique, because layout() compares the whole job on a
// hit. Floats enter by their bits, so sizes that differ at all get separate keys.
std::uint64_t hash_job(const LayoutJob& job, float pixels_per_point) {
  std::uint64_t h = std::hash<std::string_view>{}(job.text);
  h = mix(h, std::bit_cast<std::uint32_t>(job.format.font_id.size));
  h = mix(h, static_cast<std::uint64_t>(job.format.font_id.family.kind));
  h = mix(h, std::hash<std::string_view>{}(job.format.font_id.family.name));
  if (job.format.color) {
    const Color32 c = *job.format.color;
    // Bit 32 marks that a colour is present, so even an all-zero colour mixes in a nonzero value.
    // Red 1, green 2, blue 3, alpha 4 gives 0x101020304.
    h = mix(h, 1ULL << 32 | static_cast<std::uint64_t>(c.r) << 24 | c.g << 16 | c.b << 8 | c.a);
  }
  h = mix(h, std::bit_cast<std::uint32_t>(job.wrap_width));
  h = mix(h, job.elide ? 1 : 0);
  return mix(h, std::bit_cast<std::uint32_t>(pixels_per_point));
}

} // namespace

Id Id::from_name(std::string_view name) { return {mix(0x1D0F'5EED, std::hash<std::string_view>{}(name))}; }
// Ids are chains of mixed salts: the same parent and salt give the same id in each frame, which is
// what lets focus and presses carry over. Order matters, so a.with(b) and b.with(a) differ.
Id Id::with(std::uint64_t salt) const { return {mix(value, salt)}; }
Id Id::with(std::string_view salt) const { return with(std::hash<std::string_view>{}(salt)); }

// ---- Construction and frames ------------------------------------------------------------------

Context::Context() : Context(ContextOptions{}) {}

Context::Context(ContextOptions options)
    : m_schedule(std::make_shared<RepaintSchedule>()),
      m_textures(std::make_shared<TextureManager>()),
      m_builtin_fonts(std::move(options.builtin_fonts)) {
  m_fonts.set_definitions(m_builtin_fonts);
  // The atlas is the first managed texture: Managed(0).
  m_font_texture = m_textures->alloc("font atlas", *m_fonts.atlas().take_delta());
}

Context::~Context() = default;

// Resets what belongs to a single frame, while m_focused and m_pressed survive from the last one.
// The counter moves first because galleys are stamped with it. Font and atlas changes come before
// any widget runs, so all text of a frame is laid out against the same fonts.
void Context::begin_frame(RawInput input) {
  ++m_frame;
  m_input.begin_frame(std::move(input), m_input);
  m_schedule->start_frame(RepaintSchedule::Clock::now());
  // A new side limit starts a new atlas, so galleys laid out into the old one are stale.
  if (m_fonts.set_max_texture_side(m_input.max_texture_side())) m_galleys.clear();
  apply_pending_fonts();
  for (auto& layer : m_layers) layer.clear();
  m_cursor_icon = CursorIcon::default_arrow;
  m_commands.clear();
  m_focusables.clear();
  m_focused_seen = false;
  m_press_on_focused = false;
  // Escape drops focus before the widgets run, so none of them sees itself focused in this frame.
  if (m_input.key_pressed(Key::escape)) m_focused.reset();
}

// Closes the frame once all widgets have run: settles focus, tessellates the layers, then gathers
// textures, commands and the repaint delay. Focus given by Tab here is checked for a living widget
// only at the end of the next frame.
void Context::end_frame(FrameOutput& out) {
  // Focus: a press elsewhere or a widget that is gone ends it; Tab moves it.
  if (m_focused && (!m_focused_seen || (m_input.primary_press_this_frame() && !m_press_on_focused))) {
    m_focused.reset();
  }
  if (m_input.key_pressed(Key::tab) && !m_focusables.empty()) {
    const bool backwards = m_input.modifiers().shift;
    const auto n = static_cast<std::ptrdiff_t>(m_focusables.size());
    // With nothing focused, Tab starts at the first widget and Shift+Tab at the last.
    std::ptrdiff_t next = backwards ? n - 1 : 0;
    if (m_focused) {
      auto it = std::find(m_focusables.begin(), m_focusables.end(), *m_focused);
      if (it != m_focusables.end()) {
        const std::ptrdiff_t at = it - m_focusables.begin();
        // Wraps at both ends. With three widgets, Shift+Tab from index 0 gives (0 + 3 - 1) % 3 =
        // 2, and Tab from index 2 gives 0.
        next = backwards ? (at + n - 1) % n : (at + 1) % n;
      }
    }
    m_focused = m_focusables[static_cast<std::size_t>(next)];
  }
  // Cleared only after the widgets ran, because interact() needs the pressed id in the frame of
  // the release to recognise a click.
  if (!m_input.primary_down()) m_pressed.reset();
  // What the input did may change what earlier widgets of this frame should have shown.
  for (const Event& event : m_input.events()) {
    // Pointer movement alone does not ask for another frame. The request is made before the
    // deadline is read below, so repaint_delay already includes it.
    if (std::holds_alternative<PointerButtonEvent>(event) || std::holds_alternative<KeyEvent>(event)) {
      request_repaint();
      break;
    }
  }

  m_tessellator.recycle(out.primitives);
  // The atlas size is read after all widgets ran, so growth during the frame is already counted.
  const TessellationOptions options{.pixels_per_point = m_input.pixels_per_point(),
                                    .screen_rect = m_input.screen_rect(),
                                    .font_texture = m_font_texture,
                                    .atlas_size = m_fonts.atlas().size(),
                                    .white_pixel = m_fonts.atlas().white_pixel_center(),
                                    .anti_alias = true};
  for (const auto& layer : m_layers) m_tessellator.tessellate(layer, options, out.primitives);

  // Has to precede take_delta() on the manager, so that glyphs added in this frame travel with the
  // primitives that use them.
  if (auto atlas_delta = m_fonts.atlas().take_delta()) m_textures->set(m_font_texture, std::move(*atlas_delta));
  out.textures_delta = m_textures->take_delta();
  out.pixels_per_point = m_input.pixels_per_point();
  out.cursor_icon = m_cursor_icon;
  out.viewport_commands.clear();
  std::swap(out.viewport_commands, m_commands);
  out.repaint_delay.reset();
  if (auto deadline = m_schedule->deadline()) {
    const auto now = RepaintSchedule::Clock::now();
    // A deadline already passed becomes zero rather than a negative delay.
    out.repaint_delay = *deadline > now
        ? std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now)
        : std::chrono::nanoseconds::zero();
  }
  // Drops texts not laid out in this frame, which bounds the cache. Whoever still holds a
  // GalleyPtr keeps that galley alive.
  std::erase_if(m_galleys, [this](const auto& entry) { return entry.second.last_used != m_frame; });
}

FrameOutput Context::end_frame() {
  FrameOutput out;
  end_frame(out);
  return out;
}

Painter Context::layer_painter(LayerId layer) { return layer_painter(layer, m_input.screen_rect()); }

Painter Context::layer_painter(LayerId layer, Rect clip) {
  return Painter(m_layers[static_cast<std::size_t>(layer)], clip);
}

// ---- Text -------------------------------------------------------------------------------------

void Context::set_fonts(FontDefinitions definitions) { m_pending_fonts = std::move(definitions); }

// Galleys made with the old definitions are dropped too, since their glyphs came from faces that
// are now replaced.
void Context::apply_pending_fonts() {
  if (!m_pending_fonts) return;
  m_fonts.set_definitions(*m_pending_fonts);
  m_pending_fonts.reset();
  m_galleys.clear();
}

GalleyPtr Context::layout(LayoutJob job) {
  const float ppp = m_input.pixels_per_point();
  const std::uint64_t key = hash_job(job, ppp);
  auto it = m_galleys.find(key);
  // The hash only finds a candidate. Comparing job and scale keeps a collision from returning
  // another text's galley; in that case the new galley replaces the entry below.
  if (it != m_galleys.end() && it->second.galley->job == job &&
      it->second.galley->pixels_per_point == ppp) {
    it->second.last_used = m_frame;
    return it->second.galley;
  }
  auto galley = std::make_shared<const Galley>(layout_text(m_fonts, std::move(job), ppp));
  m_galleys[key] = {galley, m_frame};
  return galley;
}

GalleyPtr Context::layout_no_wrap(std::string text, FontId font, Color32 color) {
  return layout(LayoutJob{.text = std::move(text), .format = {std::move(font), color}});
}

// Metrics come from the family's first loaded font; an unknown family falls back to the
// proportional one.
RowMetrics Context::row_metrics(const FontId& font) {
  return m_fonts.row_metrics(m_fonts.family_slot(font.family), font.size);
}

// ---- Textures ---------------------------------------------------------------------------------

TextureHandle Context::load_texture(std::string name, ColorImage image, TextureOptions options) {
  const TextureId id = m_textures->alloc(std::move(name), ImageDelta{std::move(image), options, {}});
  return TextureHandle(m_textures, id);
}

// ---- Interaction ------------------------------------------------------------------------------

Response Context::interact(Rect rect, Rect clip, Id id, Sense sense) {
  Response r{.id = id, .rect = rect, .sense = sense};
  const Rect visible = rect.intersect(clip);
  auto inside = [&visible](Pos2 p) { return visible.is_positive() && visible.contains(p); };
  if (auto pointer = m_input.pointer_pos()) r.hovered = inside(*pointer);
  if (sense.click) {
    const auto press = m_input.primary_press_this_frame();
    // Read before the next line can store this id, so it means a press held over from an earlier
    // frame.
    const bool pressed_earlier = m_pressed == id;
    if (press && inside(*press)) m_pressed = id;
    for (const Click& click : m_input.clicks()) {
      // Both ends must lie inside. A press from an earlier frame counts only if it went down on
      // this id, so a widget that moved under an old press position does not take the click.
      if (inside(click.press) && inside(click.release) && (click.pressed_this_frame || pressed_earlier)) {
        r.clicked = true;
      }
    }
    r.pressed = m_pressed == id && m_input.primary_down();
  }
  if (sense.focusable) {
    // Registration order is the Tab order.
    m_focusables.push_back(id);
    if (m_focused == id) {
      m_focused_seen = true;
      r.has_focus = true;
      if (auto press = m_input.primary_press_this_frame(); press && inside(*press)) m_press_on_focused = true;
      // The keyboard activates a focused widget even when its sense has no click.
      if (m_input.key_pressed(Key::enter) || m_input.key_pressed(Key::space)) r.clicked = true;
    }
  }
  return r;
}

} // namespace gui
