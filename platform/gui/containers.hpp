// Containers: a frame (fill, stroke, margins, corner radius, shadow) around contents, the
// central panel that takes the whole window, and tooltips.
#pragma once
#include <string>

#include "platform/gui/ui.hpp"

namespace gui {

struct Frame {
  Margin inner_margin;
  Margin outer_margin;
  CornerRadius corner_radius;
  Shadow shadow;
  Color32 fill;
  Stroke stroke;  // drawn inside the frame's edge

  // Runs `contents` in a region inside the margins, with the parent's layout, and paints the
  // frame behind what they used. Returns the frame's rectangle (without the outer margin).
  template <class Contents>
  Response show(Ui& parent, Contents&& contents) const {
    Prepared prepared = begin(parent);
    contents(prepared.content);
    return end(parent, prepared);
  }

  struct Prepared {
    Ui content;
    ShapeIndex shadow_slot;
    ShapeIndex frame_slot;
  };
  [[nodiscard]] Prepared begin(Ui& parent) const;
  Response end(Ui& parent, Prepared& prepared) const;
  void paint(Painter& painter, const Prepared& prepared, Rect frame_rect) const;
};

// The whole window, filled by its frame; contents laid out top-down, aligned left, in the
// frame's inner rectangle (which the panel uses whole).
struct CentralPanel {
  Frame frame;

  template <class Contents>
  Response show(Context& ctx, Contents&& contents) const {
    Ui ui = begin(ctx);
    contents(ui);
    return end(ctx, ui);
  }
  [[nodiscard]] Ui begin(Context& ctx) const;
  Response end(Context& ctx, Ui& ui) const;
};

// A tooltip with `text` near the pointer, above the page, for this frame.
void show_tooltip_text(Context& ctx, std::string text);

} // namespace gui
