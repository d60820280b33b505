// The toolkit's standard style: spacing, sizes and colours that widgets use where the
// application gives none. Dark, like the setup's page.
#pragma once
#include "platform/gui/shapes.hpp"

namespace gui {

struct Margin {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;

  static constexpr Margin same(float m) { return {m, m, m, m}; }
  [[nodiscard]] constexpr Vec2 sum() const { return {left + right, top + bottom}; }
  friend bool operator==(Margin, Margin) = default;
};

[[nodiscard]] constexpr Rect shrink_by(Rect r, Margin m) {
  return {{r.min.x + m.left, r.min.y + m.top}, {r.max.x - m.right, r.max.y - m.bottom}};
}
[[nodiscard]] constexpr Rect expand_by(Rect r, Margin m) {
  return {{r.min.x - m.left, r.min.y - m.top}, {r.max.x + m.right, r.max.y + m.bottom}};
}

struct Shadow {
  Vec2 offset;
  float blur = 0.0f;
  float spread = 0.0f;
  Color32 color;

  [[nodiscard]] bool is_none() const { return color == Color32::transparent(); }
};

struct Spacing {
  Vec2 item_spacing{8.0f, 3.0f};      // between neighbouring items
  float interact_height = 18.0f;      // a row's least height; a checkbox's and spinner's size
  float icon_width = 14.0f;           // a checkbox's box
  float icon_spacing = 6.0f;          // between a checkbox's box and its text
  float tooltip_width = 360.0f;       // tooltips wrap at this width
  Margin tooltip_margin = Margin::same(6.0f);
};

// How an interactive widget looks in one of its states.
struct WidgetVisuals {
  Color32 bg_fill;
  Stroke bg_stroke;
  Stroke fg_stroke;  // check marks
  float corner_radius = 3.0f;
};

struct Visuals {
  Color32 text_color = Color32::from_rgb(210, 210, 210);
  WidgetVisuals inactive{Color32::from_rgb(60, 62, 70), {1.0f, Color32::from_rgb(80, 82, 90)},
                         {2.0f, Color32::from_rgb(230, 230, 230)}};
  WidgetVisuals hovered{Color32::from_rgb(74, 76, 86), {1.0f, Color32::from_rgb(140, 142, 150)},
                        {2.0f, Color32::white()}};
  WidgetVisuals active{Color32::from_rgb(54, 56, 64), {1.0f, Color32::white()},
                       {2.0f, Color32::white()}};
  Stroke focus_stroke{1.5f, Color32::from_rgb(90, 170, 255)};
  Stroke spinner_stroke{2.0f, Color32::from_rgb(170, 170, 176)};
  Color32 tooltip_fill = Color32::from_rgb(32, 34, 40);
  Stroke tooltip_stroke{1.0f, Color32::from_rgb(70, 72, 80)};
  float tooltip_corner_radius = 6.0f;
};

struct Style {
  float body_text_size = 14.0f;  // text that names no size
  Spacing spacing;
  Visuals visuals;
};

} // namespace gui
