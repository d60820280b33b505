/*
 * Wraps widget contents in painted boxes: a frame inside a parent, a panel over the whole window,
 * and a text tooltip near the pointer. Contents run between a begin and an end call, and the begin
 * result has to reach the matching end. The frame learns its size only from what the contents
 * used, so its shapes are filled in afterwards. The panel's size is known up front, so it paints
 * at once.
 */
#include "platform/gui/containers.hpp"

#include <algorithm>

#include "platform/gui/widgets.hpp"

namespace gui {

// The two placeholders are added before any content, so shapes stored in them later still paint
// behind it, shadow lowest. With 200 points available, an outer margin of 8 and an inner of 10 per
// side, the content gets 200 - 16 - 20 = 164.
Frame::Prepared Frame::begin(Ui& parent) const {
  Painter painter = parent.painter();
  const ShapeIndex shadow_slot = painter.add(NoopShape{});
  const ShapeIndex frame_slot = painter.add(NoopShape{});
  const Rect outer = shrink_by(parent.available_rect(), outer_margin);
  const Rect content = shrink_by(outer, inner_margin);
  return Prepared{parent.child_in(content, parent.layout()), shadow_slot, frame_slot};
}

void Frame::paint(Painter& painter, const Prepared& prepared, Rect frame_rect) const {
  // Without a shadow the slot keeps its NoopShape.
  if (!shadow.is_none()) {
    painter.set(prepared.shadow_slot,
                RectShape{.rect = frame_rect.expand(shadow.spread).translate(shadow.offset),
                          .corner_radius = corner_radius,
                          .fill = shadow.color,
                          .blur_width = shadow.blur});
  }
  painter.set(prepared.frame_slot, RectShape{.rect = frame_rect,
                                             .corner_radius = corner_radius,
                                             .fill = fill,
                                             .stroke = stroke,
                                             .stroke_kind = StrokeKind::inside});
}

Response Frame::end(Ui& parent, Prepared& prepared) const {
  const Rect frame_rect = expand_by(prepared.content.min_rect(), inner_margin);
  Painter painter = parent.painter();
  paint(painter, prepared, frame_rect);
  // The parent is told the size including the outer margin, while the response covers only the
  // frame itself.
  parent.end_child(prepared.content, expand_by(frame_rect, outer_margin));
  return parent.interact(frame_rect, prepared.content.id().with("frame"), Sense::hover());
}

Ui CentralPanel::begin(Context& ctx) const {
  const Rect panel = ctx.screen_rect();
  Painter painter = ctx.layer_painter(LayerId::background, panel);
  if (!frame.shadow.is_none() || frame.fill != Color32::transparent() || !frame.stroke.is_empty()) {
    painter.add(RectShape{.rect = shrink_by(panel, frame.outer_margin),
                          .corner_radius = frame.corner_radius,
                          .fill = frame.fill,
                          .stroke = frame.stroke,
                          .stroke_kind = StrokeKind::inside});
  }
  const Rect inner = shrink_by(shrink_by(panel, frame.outer_margin), frame.inner_margin);
  Ui ui(ctx, Id::from_name("central_panel"), LayerId::background, inner, panel,
        Layout::top_down(Align::min));
  // Makes min_rect() cover the whole inner area, so end() reports it even when the contents are
  // small or empty.
  ui.expand_to_include_rect(inner);
  return ui;
}

Response CentralPanel::end(Context& ctx, Ui& ui) const {
  return ctx.interact(ui.min_rect(), ctx.screen_rect(), ui.id(), Sense::hover());
}

void show_tooltip_text(Context& ctx, std::string text) {
  const Style& style = ctx.style();
  const Rect screen = ctx.screen_rect();
  const Margin margin = style.spacing.tooltip_margin;
  const float edge = 4.0f;
  // Width left for text after both window edges and the margins, never negative in a tiny window.
  const float wrap = std::max(
      0.0f, std::min(style.spacing.tooltip_width, screen.width() - 2.0f * edge - margin.sum().x));
  const GalleyPtr galley = ctx.layout(rich_text_job(RichText(std::move(text)), style, wrap, false));
  const Vec2 size = galley->size + margin.sum();
  const Pos2 pointer = ctx.input().pointer_pos().value_or(screen.center());
  // Below and right of the pointer, moved back inside the window where needed.
  Pos2 at = pointer + Vec2{12.0f, 18.0f};
  if (at.x + size.x > screen.max.x - edge) at.x = screen.max.x - edge - size.x;
  // Flips above the pointer instead of sliding up, which would cover it. In an 800 by 600 window
  // with the pointer at (780, 590), a 100 by 30 box starts at (792, 608) and ends at (696, 552).
  if (at.y + size.y > screen.max.y - edge) at.y = pointer.y - 8.0f - size.y;
  // These come last, so a box larger than the window keeps its top left corner visible.
  at.x = std::max(at.x, screen.min.x + edge);
  at.y = std::max(at.y, screen.min.y + edge);
  const Rect rect = Rect::from_min_size(at, size);
  Painter painter = ctx.layer_painter(LayerId::tooltip);
  painter.rect(rect, CornerRadius::same(style.visuals.tooltip_corner_radius),
               style.visuals.tooltip_fill, style.visuals.tooltip_stroke);
  painter.galley({rect.min.x + margin.left, rect.min.y + margin.top}, galley, style.visuals.text_color);
}

} // namespace gui
