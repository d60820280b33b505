/*
 * Folds one frame's raw events, in arrival order, into the pointer, click, key and focus state
 * that widgets can query. Pointer position, the held primary button and modifiers carry over from
 * the previous frame's state, while clicks and key presses start empty each time.
 */
#include "platform/gui/input.hpp"

#include <algorithm>

namespace gui {

void InputState::begin_frame(RawInput raw, const InputState& previous) {
  m_screen_rect = raw.screen_rect;
  m_pixels_per_point = raw.pixels_per_point > 0.0f ? raw.pixels_per_point : 1.0f;
  m_max_texture_side = raw.max_texture_side.value_or(previous.m_max_texture_side);
  m_time = raw.time;
  m_focused = raw.focused;
  m_pointer_pos = previous.m_pointer_pos;
  m_primary_down = previous.m_primary_down;
  // Kept only while the button is held, so a release in a later frame can still be paired with
  // where its press began.
  m_press_origin = previous.m_primary_down ? previous.m_press_origin : std::nullopt;
  m_press_origin_this_frame = false;
  m_press_this_frame.reset();
  m_clicks.clear();
  m_keys_pressed.clear();
  m_modifiers = previous.m_modifiers;

  for (const Event& event : raw.events) {
    if (const auto* moved = std::get_if<PointerMovedEvent>(&event)) {
      m_pointer_pos = moved->pos;
    } else if (std::holds_alternative<PointerGoneEvent>(event)) {
      // The button state stays as it was, so a drag that leaves the window can still end in a
      // click.
      m_pointer_pos.reset();
    } else if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
      m_pointer_pos = button->pos;
      m_modifiers = button->modifiers;
      if (button->button != PointerButton::primary) continue;
      if (button->pressed) {
        m_primary_down = true;
        m_press_origin = button->pos;
        m_press_origin_this_frame = true;
        m_press_this_frame = button->pos;
      } else if (m_primary_down) {
        m_primary_down = false;
        if (m_press_origin) {
          // The flag is true when press and release arrived in the same frame.
          m_clicks.push_back({*m_press_origin, button->pos, m_press_origin_this_frame});
        }
      }
    } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
      m_modifiers = key->modifiers;
      if (key->pressed && !key->repeat) m_keys_pressed.push_back(key->key);
    } else if (const auto* focus = std::get_if<WindowFocusedEvent>(&event)) {
      // Focus is judged after the loop, so losing it also drops keys pressed earlier in this
      // frame.
      m_focused = focus->focused;
    }
  }
  // A window that lost focus gets no key presses.
  if (!m_focused) m_keys_pressed.clear();
  m_events = std::move(raw.events);
}

bool InputState::key_pressed(Key key) const {
  return std::find(m_keys_pressed.begin(), m_keys_pressed.end(), key) != m_keys_pressed.end();
}

} // namespace gui
