// The GUI context: the toolkit's state on the UI thread. The shell pushes a frame's input in
// (begin_frame), the application's widgets run against it, and end_frame hands out the clipped
// primitives, texture changes, cursor icon, viewport commands and when to repaint. The context
// touches neither the OS nor the GPU. It is not thread-safe; other threads ask for repaints
// through a ContextHandle (handle()).
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/gui/fonts.hpp"
#include "platform/gui/frame_types.hpp"
#include "platform/gui/input.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/response.hpp"
#include "platform/gui/style.hpp"
#include "platform/gui/tessellator.hpp"
#include "platform/gui/text_layout.hpp"
#include "platform/gui/textures.hpp"

namespace gui {

enum class CursorIcon : std::uint8_t { default_arrow, pointing_hand };

struct CloseCommand {};
struct ScreenshotCommand {
  UserData user_data;
};
using ViewportCommand = std::variant<CloseCommand, ScreenshotCommand>;

// Layers in paint order.
enum class LayerId : std::uint8_t { background, tooltip };

struct FrameOutput {
  std::vector<ClippedPrimitive> primitives;  // in paint order, clip rectangles in points
  TexturesDelta textures_delta;
  float pixels_per_point = 1.0f;
  CursorIcon cursor_icon = CursorIcon::default_arrow;
  std::vector<ViewportCommand> viewport_commands;
  // How soon the next frame is wanted; none: only on input. Requests made after end_frame (from
  // other threads) reach the shell through the repaint schedule's waker and deadline.
  std::optional<std::chrono::nanoseconds> repaint_delay;
};

struct ContextOptions {
  // The toolkit's built-in fonts: the default font definitions (the shell passes the system's
  // UI fonts here). Empty is valid: text then draws nothing.
  FontDefinitions builtin_fonts;
};

class Context {
 public:
  Context();
  explicit Context(ContextOptions options);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- Frames --------------------------------------------------------------------------------
  void begin_frame(RawInput input);
  // Fills `out`, reusing the memory it holds from an earlier frame.
  void end_frame(FrameOutput& out);
  [[nodiscard]] FrameOutput end_frame();
  [[nodiscard]] std::uint64_t frame_number() const { return m_frame; }

  // ---- Repaints (also through handle() from any thread) ---------------------------------------
  [[nodiscard]] ContextHandle handle() const { return ContextHandle(m_schedule); }
  void request_repaint() { m_schedule->request_after({}); }
  void request_repaint_after(std::chrono::nanoseconds delay) { handle().request_repaint_after(delay); }

  // ---- Fonts and text ------------------------------------------------------------------------
  [[nodiscard]] FontDefinitions default_font_definitions() const { return m_builtin_fonts; }
  // Takes effect from the next frame on.
  void set_fonts(FontDefinitions definitions);
  // Shared galleys; a text laid out the same way in the last frame is not laid out again.
  [[nodiscard]] GalleyPtr layout(LayoutJob job);
  [[nodiscard]] GalleyPtr layout_no_wrap(std::string text, FontId font, Color32 color);
  [[nodiscard]] RowMetrics row_metrics(const FontId& font);
  [[nodiscard]] const Fonts& fonts() const { return m_fonts; }

  // ---- Textures ------------------------------------------------------------------------------
  [[nodiscard]] TextureHandle load_texture(std::string name, ColorImage image, TextureOptions options);
  [[nodiscard]] const std::shared_ptr<TextureManager>& texture_manager() const { return m_textures; }
  [[nodiscard]] TextureId font_texture() const { return m_font_texture; }

  // ---- Output of this frame ------------------------------------------------------------------
  void set_cursor_icon(CursorIcon icon) { m_cursor_icon = icon; }
  void send_viewport_cmd(ViewportCommand command) { m_commands.push_back(std::move(command)); }
  [[nodiscard]] Painter layer_painter(LayerId layer);
  [[nodiscard]] Painter layer_painter(LayerId layer, Rect clip);

  // ---- Input, style, interaction --------------------------------------------------------------
  [[nodiscard]] const InputState& input() const { return m_input; }
  [[nodiscard]] Rect screen_rect() const { return m_input.screen_rect(); }
  [[nodiscard]] float pixels_per_point() const { return m_input.pixels_per_point(); }
  [[nodiscard]] const Style& style() const { return m_style; }
  void set_style(Style style) { m_style = std::move(style); }
  // What the pointer and keyboard did to a rectangle (visible within `clip`) in this frame.
  [[nodiscard]] Response interact(Rect rect, Rect clip, Id id, Sense sense);
  [[nodiscard]] std::optional<Id> focused() const { return m_focused; }
  void request_focus(Id id) { m_focused = id; }

 private:
  struct CachedGalley {
    GalleyPtr galley;
    std::uint64_t last_used = 0;
  };
  void apply_pending_fonts();

  std::shared_ptr<RepaintSchedule> m_schedule;
  std::shared_ptr<TextureManager> m_textures;
  FontDefinitions m_builtin_fonts;
  std::optional<FontDefinitions> m_pending_fonts;
  Fonts m_fonts;
  TextureId m_font_texture;
  std::unordered_map<std::uint64_t, CachedGalley> m_galleys;
  Style m_style;
  InputState m_input;
  std::uint64_t m_frame = 0;

  ShapeList m_layers[2];
  Tessellator m_tessellator;
  CursorIcon m_cursor_icon = CursorIcon::default_arrow;
  std::vector<ViewportCommand> m_commands;

  std::optional<Id> m_focused;
  bool m_focused_seen = false;
  bool m_press_on_focused = false;
  std::vector<Id> m_focusables;
  std::optional<Id> m_pressed;  // the widget the held primary button went down on
};

} // namespace gui
