// Input: what the shell hands the toolkit for one frame (RawInput), and the state the frame's
// widgets read (InputState): pointer, primary button and its clicks, keys, focus, time, pixels
// per point and the largest texture side.
#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/gui/frame_types.hpp"

namespace gui {

struct RawInput {
  Rect screen_rect{{0.0f, 0.0f}, {0.0f, 0.0f}};  // the window's inside, in points
  float pixels_per_point = 1.0f;
  std::optional<std::size_t> max_texture_side;   // from the painter, once a window is attached
  double time = 0.0;                             // seconds on a monotonic clock
  bool focused = true;                           // the window has keyboard focus
  std::vector<Event> events;                     // in the order they happened
};

// A press and release of the primary button; the release ended in this frame.
struct Click {
  Pos2 press;
  Pos2 release;
  bool pressed_this_frame = false;
};

class InputState {
 public:
  // Carries what lasts between frames (pointer position, button held) over from `previous`.
  void begin_frame(RawInput raw, const InputState& previous);

  [[nodiscard]] Rect screen_rect() const { return m_screen_rect; }
  [[nodiscard]] float pixels_per_point() const { return m_pixels_per_point; }
  [[nodiscard]] std::size_t max_texture_side() const { return m_max_texture_side; }
  [[nodiscard]] double time() const { return m_time; }
  [[nodiscard]] bool focused() const { return m_focused; }

  // The pointer's latest position; none when it is outside the window.
  [[nodiscard]] std::optional<Pos2> pointer_pos() const { return m_pointer_pos; }
  [[nodiscard]] bool primary_down() const { return m_primary_down; }
  // Where the primary button went down, when it went down in this frame (the last such press).
  [[nodiscard]] std::optional<Pos2> primary_press_this_frame() const { return m_press_this_frame; }
  // Where the primary button went down while it is held (or was released in this frame).
  [[nodiscard]] std::optional<Pos2> press_origin() const { return m_press_origin; }
  [[nodiscard]] const std::vector<Click>& clicks() const { return m_clicks; }

  // A key went down in this frame (repeats not counted).
  [[nodiscard]] bool key_pressed(Key key) const;
  [[nodiscard]] Modifiers modifiers() const { return m_modifiers; }
  [[nodiscard]] const std::vector<Event>& events() const { return m_events; }

 private:
  Rect m_screen_rect;
  float m_pixels_per_point = 1.0f;
  std::size_t m_max_texture_side = 8192;
  double m_time = 0.0;
  bool m_focused = true;
  std::optional<Pos2> m_pointer_pos;
  bool m_primary_down = false;
  std::optional<Pos2> m_press_origin;
  bool m_press_origin_this_frame = false;
  std::optional<Pos2> m_press_this_frame;
  std::vector<Click> m_clicks;
  std::vector<Key> m_keys_pressed;
  Modifiers m_modifiers;
  std::vector<Event> m_events;
};

} // namespace gui
