/*
 * Gives each widget a rectangle from the layout region and an id from a counter, then asks the
 * context how the pointer acts on it. A child Ui has its own region and counter, and the parent's
 * space stays as it was until end_child reports the rectangle used.
 */
#include "platform/gui/ui.hpp"

namespace gui {

Ui::Ui(Context& ctx, Id id, LayerId layer, Rect max_rect, Rect clip_rect, Layout layout,
       LineAnchor anchor, float initial_line_height)
    : m_ctx(&ctx), m_id(id), m_layer(layer), m_clip_rect(clip_rect),
      m_region(max_rect, layout, ctx.style().spacing.item_spacing, anchor, initial_line_height) {}

std::pair<Rect, Response> Ui::allocate_exact_size(Vec2 size, Sense sense) {
  const Rect rect = m_region.allocate(size);
  // Ids follow call order within this Ui, so leaving out one widget shifts the ids of those after
  // it.
  const Id id = next_auto_id();
  return {rect, interact(rect, id, sense)};
}

Response Ui::allocate_response(Vec2 size, Sense sense) { return allocate_exact_size(size, sense).second; }

Ui Ui::child(Layout child_layout, float initial_line_height) {
  return child_in(available_rect(), child_layout, initial_line_height);
}

Ui Ui::child_in(Rect max_rect, Layout child_layout, float initial_line_height) {
  // A row inherits where its lines stand: at the bottom inside a bottom-up region.
  LineAnchor anchor = m_region.line_anchor();
  // A horizontal parent keeps the anchor it was given, so rows nested in rows agree.
  if (layout().is_vertical()) {
    anchor = layout().main_dir == Direction::bottom_up ? LineAnchor::bottom : LineAnchor::top;
  }
  return Ui(*m_ctx, next_auto_id(), m_layer, max_rect, m_clip_rect, child_layout, anchor,
            initial_line_height);
}

Response Ui::end_child(const Ui& child) { return end_child(child, child.min_rect()); }

Response Ui::end_child(const Ui& child, Rect used) {
  m_region.advance_after_child(used);
  return m_ctx->interact(used, m_clip_rect, child.id(), Sense::hover());
}

} // namespace gui
