// Widgets: functions over a Ui that place, paint and report in one call; nothing is kept
// between frames but what the context remembers (focus, the press in progress).
#pragma once
#include <optional>
#include <string>

#include "platform/gui/ui.hpp"

namespace gui {

// Text with an optional size (points), family and colour; what it leaves out the style gives.
struct RichText {
  std::string text;
  std::optional<float> size;
  std::optional<FontFamily> family;
  std::optional<Color32> color;

  RichText() = default;
  // Implicit on purpose: plain text is rich text with the style's defaults.
  RichText(std::string t) : text(std::move(t)) {}
  RichText(const char* t) : text(t) {}
  RichText&& with_size(float s) && { size = s; return std::move(*this); }
  RichText&& with_family(FontFamily f) && { family = std::move(f); return std::move(*this); }
  RichText&& with_color(Color32 c) && { color = c; return std::move(*this); }
};

// The layout job of a rich text under a style.
[[nodiscard]] LayoutJob rich_text_job(RichText text, const Style& style, float wrap_width, bool elide);

// A label; in a vertical layout it wraps at the available width.
Response label(Ui& ui, RichText text);
// A label on one line, cut with "…" when it does not fit the available width; the whole text
// shows in a tooltip while the pointer rests on a cut label.
Response label_truncated(Ui& ui, RichText text);
// A box that shows and toggles `checked` when clicked (or activated from the keyboard).
Response checkbox(Ui& ui, bool& checked, RichText text);
// A turning arc, as high as the interactive height unless a size is given; while it is shown
// the context is asked to repaint about 60 times a second.
Response spinner(Ui& ui, std::optional<float> size = std::nullopt);

struct Image {
  TextureId texture;
  Vec2 size;
  Rect uv{{0.0f, 0.0f}, {1.0f, 1.0f}};
  Color32 tint = Color32::white();
  Sense sense = Sense::hover();
};
// A texture shown at exactly `size` points.
Response image(Ui& ui, const Image& image);

} // namespace gui
