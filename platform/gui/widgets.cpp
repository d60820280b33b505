/*
 * Each widget measures its content, allocates that size from the Ui, and only then paints, since
 * the rectangle and the response come from the allocation. Text passes through rich_text_job and
 * the context's layout, which yields the galley that is both measured and drawn. The only state
 * changed for the caller is the checkbox's flag.
 */
#include "platform/gui/widgets.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/gui/containers.hpp"

namespace gui {
namespace {

constexpr float no_wrap = std::numeric_limits<float>::infinity();

// A row without wrapping gives its text unlimited width, so labels there stay on one line unless
// the text itself has breaks.
bool wraps(const Ui& ui) { return ui.layout().is_vertical() || ui.layout().main_wrap; }

} // namespace

LayoutJob rich_text_job(RichText text, const Style& style, float wrap_width, bool elide) {
  return LayoutJob{
      .text = std::move(text.text),
      .format = {.font_id = {text.size.value_or(style.body_text_size),
                             text.family.value_or(FontFamily::proportional())},
                 .color = text.color.value_or(style.visuals.text_color)},
      .wrap_width = wrap_width,
      .elide = elide,
  };
}

Response label(Ui& ui, RichText text) {
  const float wrap_width = wraps(ui) ? ui.available_width() : no_wrap;
  const GalleyPtr galley = ui.ctx().layout(rich_text_job(std::move(text), ui.style(), wrap_width, false));
  auto [rect, response] = ui.allocate_exact_size(galley->size, Sense::hover());
  ui.painter().galley(rect.min, galley, ui.style().visuals.text_color);
  return response;
}

Response label_truncated(Ui& ui, RichText text) {
  const GalleyPtr galley =
      ui.ctx().layout(rich_text_job(std::move(text), ui.style(), ui.available_width(), true));
  auto [rect, response] = ui.allocate_exact_size(galley->size, Sense::hover());
  ui.painter().galley(rect.min, galley, ui.style().visuals.text_color);
  // The text was moved into the layout job, so the tooltip reads it back from the galley.
  if (galley->elided && response.hovered) {
    show_tooltip_text(ui.ctx(), galley->job.text);
  }
  return response;
}

Response checkbox(Ui& ui, bool& checked, RichText text) {
  const Style& style = ui.style();
  const Spacing& spacing = style.spacing;
  const bool has_text = !text.text.empty();
  const float icon_room = spacing.icon_width + (has_text ? spacing.icon_spacing : 0.0f);
  // The text gets what the box and its gap leave: 100 available, a 14 wide icon and a gap of 4
  // give 82. The clamp keeps a very narrow region from giving a negative width.
  const float wrap_width = wraps(ui) ? std::max(0.0f, ui.available_width() - icon_room) : no_wrap;
  const GalleyPtr galley = ui.ctx().layout(rich_text_job(std::move(text), style, wrap_width, false));
  const Vec2 size{icon_room + (has_text ? galley->size.x : 0.0f),
                  std::max(spacing.interact_height, has_text ? galley->size.y : 0.0f)};
  auto [rect, response] = ui.allocate_exact_size(size, Sense::click_and_focus());
  // Toggling comes before painting, so the tick already shows the new state in the frame of the
  // click.
  if (response.clicked) {
    checked = !checked;
    response.changed = true;
  }
  const WidgetVisuals& visuals = response.pressed   ? style.visuals.active
                                 : response.hovered ? style.visuals.hovered
                                                    : style.visuals.inactive;
  Painter painter = ui.painter();
  const float icon = spacing.icon_width;
  const Rect box = Rect::from_min_size({rect.min.x, rect.center().y - icon * 0.5f}, Vec2::splat(icon));
  painter.rect(box, CornerRadius::same(visuals.corner_radius), visuals.bg_fill, visuals.bg_stroke);
  if (checked) {
    // Maps fractions of the box to positions, so the tick scales with the icon: in a box 20 wide
    // starting at x = 100, 0.8 gives 116.
    auto at = [&box](float fx, float fy) {
      return Pos2{box.min.x + fx * box.width(), box.min.y + fy * box.height()};
    };
    painter.line({at(0.22f, 0.52f), at(0.42f, 0.72f), at(0.80f, 0.30f)}, visuals.fg_stroke);
  }
  if (response.has_focus) {
    // The ring lies 2 points outside the box, and its corner radius grows by the same 2 to stay
    // parallel to the box's corners.
    painter.rect(box.expand(2.0f), CornerRadius::same(visuals.corner_radius + 2.0f),
                 Color32::transparent(), style.visuals.focus_stroke);
  }
  if (has_text) {
    const Pos2 text_pos{box.max.x + spacing.icon_spacing, rect.center().y - galley->size.y * 0.5f};
    painter.galley(text_pos, galley, style.visuals.text_color);
  }
  return response;
}

Response spinner(Ui& ui, std::optional<float> size) {
  const float side = size.value_or(ui.style().spacing.interact_height);
  auto [rect, response] = ui.allocate_exact_size(Vec2::splat(side), Sense::hover());
  // Asked again in each frame that shows the spinner, so the repaints stop once it is no longer
  // drawn.
  ui.ctx().request_repaint_after(std::chrono::microseconds(16'667));
  const Stroke stroke = ui.style().visuals.spinner_stroke;
  // A stroke is centred on its path, so the radius leaves room for it: side 24 and stroke 3 give
  // 9, with the outer edge at 10.5 of 12. A stroke too wide for the side gives radius 0.
  const float radius = std::max(0.0f, side * 0.5f - stroke.width);
  const Pos2 centre = rect.center();
  // The remainder is taken in double, before narrowing, so motion stays smooth after a long run.
  // At 1000 seconds the start angle has made 800 full turns, so it does not jump when t returns to
  // 0.
  const float t = static_cast<float>(std::fmod(ui.ctx().input().time(), 1000.0));
  constexpr float pi = std::numbers::pi_v<float>;
  const float start = t * 1.6f * pi;
  // The sine swings the arc's length between a quarter and three quarters of a circle.
  const float sweep = pi * (1.0f + 0.5f * std::sin(t * 2.0f));
  std::array<Pos2, 25> points;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // 25 points bound 24 segments; dividing by 24 puts the last point exactly at start + sweep.
    const float a = start + sweep * static_cast<float>(i) / static_cast<float>(points.size() - 1);
    points[i] = {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
  }
  ui.painter().line(points, stroke);
  return response;
}

Response image(Ui& ui, const Image& image) {
  // The requested size is used as given, so keeping the texture's proportions is up to the caller.
  auto [rect, response] = ui.allocate_exact_size(image.size, image.sense);
  ui.painter().image(image.texture, rect, image.uv, image.tint);
  return response;
}

} // namespace gui
