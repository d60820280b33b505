// A Ui is one region of the page for one frame: a layout region with an id, a layer and a clip
// rectangle. Widgets and containers are functions over it; child regions (rows, regions with a
// layout, frames) are made from its available space and, when their contents are done, take
// up the space those contents used.
#pragma once
#include <cstdint>
#include <utility>

#include "platform/gui/context.hpp"
#include "platform/gui/layout.hpp"

namespace gui {

class Ui {
 public:
  Ui(Context& ctx, Id id, LayerId layer, Rect max_rect, Rect clip_rect, Layout layout,
     LineAnchor anchor = LineAnchor::top, float initial_line_height = 0.0f);

  [[nodiscard]] Context& ctx() const { return *m_ctx; }
  [[nodiscard]] const Style& style() const { return m_ctx->style(); }
  [[nodiscard]] Id id() const { return m_id; }
  // A fresh id for the next widget: the same widget in the same place gets the same id in
  // every frame.
  [[nodiscard]] Id next_auto_id() { return m_id.with(m_next_auto++); }
  [[nodiscard]] Painter painter() const { return m_ctx->layer_painter(m_layer, m_clip_rect); }
  [[nodiscard]] LayerId layer() const { return m_layer; }
  [[nodiscard]] Rect clip_rect() const { return m_clip_rect; }

  // ---- Space ---------------------------------------------------------------------------------
  [[nodiscard]] const Layout& layout() const { return m_region.layout(); }
  [[nodiscard]] Rect max_rect() const { return m_region.max_rect(); }
  [[nodiscard]] Rect min_rect() const { return m_region.min_rect(); }
  [[nodiscard]] Rect available_rect() const { return m_region.available_rect(); }
  [[nodiscard]] Vec2 available_size() const { return m_region.available_size(); }
  [[nodiscard]] float available_width() const { return available_size().x; }
  [[nodiscard]] float available_height() const { return available_size().y; }
  void set_min_width(float width) { m_region.set_min_width(width); }
  void set_max_width(float width) { m_region.set_max_width(width); }
  void set_min_height(float height) { m_region.set_min_height(height); }
  void add_space(float amount) { m_region.add_space(amount); }
  void expand_to_include_rect(Rect rect) { m_region.expand_to_include(rect); }

  // ---- Items ---------------------------------------------------------------------------------
  // Exactly `size`, placed by the layout, with what `sense` asks for.
  [[nodiscard]] std::pair<Rect, Response> allocate_exact_size(Vec2 size, Sense sense);
  [[nodiscard]] Response allocate_response(Vec2 size, Sense sense);
  [[nodiscard]] Response interact(Rect rect, Id id, Sense sense) const {
    return m_ctx->interact(rect, m_clip_rect, id, sense);
  }

  // ---- Child regions -------------------------------------------------------------------------
  // A child region over this region's available space; hand it back with end_child.
  [[nodiscard]] Ui child(Layout layout, float initial_line_height = 0.0f);
  [[nodiscard]] Ui child_in(Rect max_rect, Layout layout, float initial_line_height = 0.0f);
  // Takes up the space the child used; returns the child's used rectangle as a hover response.
  Response end_child(const Ui& child);
  // The same when the child stands for more than its contents (a frame with its margins).
  Response end_child(const Ui& child, Rect used);

  // A horizontal row: left to right, items centred on a line at least the interactive height;
  // right to left inside a right-aligned vertical region.
  template <class Contents>
  Response horizontal(Contents&& contents) {
    const bool rtl = layout().is_vertical() && layout().cross_align == Align::max;
    Ui row = child(rtl ? Layout::right_to_left(Align::center) : Layout::left_to_right(Align::center),
                   style().spacing.interact_height);
    contents(row);
    return end_child(row);
  }

  // A child region with its own layout.
  template <class Contents>
  Response with_layout(Layout child_layout, Contents&& contents) {
    Ui region = child(child_layout);
    contents(region);
    return end_child(region);
  }

 private:
  Context* m_ctx;
  Id m_id;
  LayerId m_layer;
  Rect m_clip_rect;
  Region m_region;
  std::uint64_t m_next_auto = 0;
};

} // namespace gui
