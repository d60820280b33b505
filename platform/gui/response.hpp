// Widget identity and interaction: ids that stay the same from frame to frame, what a rectangle
// senses, and what happened to it in this frame.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/gui/geometry.hpp"

namespace gui {

struct Id {
  std::uint64_t value = 0;

  static Id from_name(std::string_view name);
  // A child id, mixed from this one and a salt.
  [[nodiscard]] Id with(std::uint64_t salt) const;
  [[nodiscard]] Id with(std::string_view salt) const;
  friend constexpr bool operator==(Id, Id) = default;
};

struct Sense {
  bool click = false;      // primary-button clicks
  bool focusable = false;  // keyboard focus (Tab) and activation (Enter, Space)

  static constexpr Sense hover() { return {}; }
  static constexpr Sense click_and_focus() { return {true, true}; }
};

struct Response {
  Id id;
  Rect rect;
  Sense sense;
  bool hovered = false;    // the pointer is over it
  bool pressed = false;    // the primary button went down on it and is still held
  bool clicked = false;    // a primary click on it, or keyboard activation while focused
  bool has_focus = false;  // it has keyboard focus
  bool changed = false;    // the value it shows changed (a checkbox toggled)
};

} // namespace gui
