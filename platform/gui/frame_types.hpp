// What passes between the GUI toolkit, its shell and the painter for one frame: viewport and
// texture ids, texture options and image deltas, 20-byte vertices, meshes and clipped primitives,
// the input events (screenshots among them), and the thread-safe repaint handle of a GUI context.
// Platform-free plain values; the painter depends on this header (and geometry.hpp) only.
#pragma once
#include <any>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/gui/geometry.hpp"

namespace gui {

// ---- Viewports --------------------------------------------------------------------------------

// One native window. The value is already a hash: maps keyed by it hash it by identity.
struct ViewportId {
  std::uint64_t value = 0;

  friend constexpr bool operator==(ViewportId, ViewportId) = default;
  // The main window; the setup has no other.
  static constexpr ViewportId root() { return {0x5D2B'8A1F'37C4'E609ULL}; }
};

// ---- Colours ----------------------------------------------------------------------------------

// Four bytes in memory order red, green, blue, alpha: sRGB-encoded, premultiplied by alpha.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  friend constexpr bool operator==(Color32, Color32) = default;

  static constexpr Color32 from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {r, g, b, 255};
  }
  // Unmultiplied colour at an alpha: each channel becomes the integer part of
  // c * (a / 255) + 0.5 in single precision; alpha 0 is fully transparent black.
  static constexpr Color32 from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                  std::uint8_t a) {
    if (a == 255) return {r, g, b, 255};
    if (a == 0) return {};
    const float f = static_cast<float>(a) / 255.0f;
    auto mul = [f](std::uint8_t c) {
      return static_cast<std::uint8_t>(static_cast<float>(c) * f + 0.5f);
    };
    return {mul(r), mul(g), mul(b), a};
  }
  // White at an alpha: (a, a, a, a).
  static constexpr Color32 from_white_alpha(std::uint8_t a) { return {a, a, a, a}; }

  static constexpr Color32 transparent() { return {}; }
  static constexpr Color32 white() { return {255, 255, 255, 255}; }
  static constexpr Color32 black() { return {0, 0, 0, 255}; }
};
static_assert(sizeof(Color32) == 4);

// ---- Textures ---------------------------------------------------------------------------------

enum class TextureKind : std::uint8_t {
  managed,  // made and freed by the toolkit's texture manager (font atlas, loaded images)
  user,     // registered by the painter itself; this system never makes one
};

struct TextureId {
  TextureKind kind = TextureKind::managed;
  std::uint64_t number = 0;

  friend constexpr bool operator==(TextureId, TextureId) = default;
};

// "Managed(3)" or "User(3)".
[[nodiscard]] std::string to_string(TextureId id);

enum class TextureFilter : std::uint8_t { nearest = 0, linear = 1 };
enum class TextureWrapMode : std::uint8_t { clamp_to_edge = 0, repeat = 1, mirrored_repeat = 2 };

// How a texture is sampled: magnification, minification, wrap mode and an optional mipmap
// filter. Equal when all four are equal.
struct TextureOptions {
  TextureFilter magnification = TextureFilter::linear;
  TextureFilter minification = TextureFilter::linear;
  TextureWrapMode wrap_mode = TextureWrapMode::clamp_to_edge;
  std::optional<TextureFilter> mipmap_mode;

  friend constexpr bool operator==(const TextureOptions&, const TextureOptions&) = default;

  static constexpr TextureOptions linear() { return {}; }
  static constexpr TextureOptions nearest() {
    return {TextureFilter::nearest, TextureFilter::nearest, TextureWrapMode::clamp_to_edge, {}};
  }
};

// Name of a filter as the painter's sampler labels spell it: "Nearest" or "Linear".
[[nodiscard]] const char* filter_name(TextureFilter filter);

// An image of premultiplied sRGB pixels, row by row from the top.
struct ColorImage {
  std::array<std::size_t, 2> size{};    // width, height in pixels
  std::array<float, 2> source_size{};   // the size it was made from, as floats
  std::vector<Color32> pixels;          // width * height

  [[nodiscard]] std::size_t width() const { return size[0]; }
  [[nodiscard]] std::size_t height() const { return size[1]; }

  // An image of one colour, its source size equal to its size.
  static ColorImage filled(std::size_t width, std::size_t height, Color32 colour);
};

// One change of a texture: a whole image (no position) or a patch of an existing texture at a
// pixel position.
struct ImageDelta {
  ColorImage image;
  TextureOptions options;
  std::optional<std::array<std::size_t, 2>> pos;  // x, y in pixels

  [[nodiscard]] bool is_whole() const { return !pos.has_value(); }
};

// The texture changes of one frame: apply `set` in order before painting, `free` after.
struct TexturesDelta {
  std::vector<std::pair<TextureId, ImageDelta>> set;
  std::vector<TextureId> free;

  [[nodiscard]] bool empty() const { return set.empty() && free.empty(); }
  // Later changes go after the earlier ones (a frame that was not painted hands its changes on).
  void append(TexturesDelta&& later);
  void clear() {
    set.clear();
    free.clear();
  }
};

// ---- Meshes -----------------------------------------------------------------------------------

// One mesh vertex, 20 bytes, tightly packed: position in points, texture coordinate 0..1 over
// the texture, premultiplied sRGB colour.
struct Vertex {
  Pos2 pos;
  Pos2 uv;
  Color32 color;
};
static_assert(sizeof(Vertex) == 20);
static_assert(offsetof(Vertex, pos) == 0 && offsetof(Vertex, uv) == 8 &&
              offsetof(Vertex, color) == 16);

// Triangles over one texture: three u32 indices per triangle into `vertices`.
struct Mesh {
  std::vector<std::uint32_t> indices;
  std::vector<Vertex> vertices;
  TextureId texture_id;

  [[nodiscard]] bool empty() const { return indices.empty() && vertices.empty(); }
  void clear() {
    indices.clear();
    vertices.clear();
  }
};

// A place among the shapes where the painter runs code of its own. The payload is opaque to
// the toolkit; the painter recognises the payload types it knows by their exact type.
struct PaintCallback {
  Rect rect;
  std::shared_ptr<const std::any> payload;
};

// One primitive to draw under its own clip rectangle (points), in paint order.
struct ClippedPrimitive {
  Rect clip_rect;
  std::variant<Mesh, PaintCallback> primitive;
};

// ---- Input events -----------------------------------------------------------------------------

// Requester-owned data of a screenshot command, returned unchanged with the result. May be empty.
struct UserData {
  std::shared_ptr<const std::any> data;

  [[nodiscard]] bool empty() const { return data == nullptr; }
};

enum class PointerButton : std::uint8_t { primary, secondary, middle };

struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;

  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

enum class Key : std::uint8_t { tab, enter, space, escape };

struct PointerMovedEvent {
  Pos2 pos;  // in points
};
struct PointerButtonEvent {
  Pos2 pos;
  PointerButton button = PointerButton::primary;
  bool pressed = false;
  Modifiers modifiers;
};
// The pointer left the window.
struct PointerGoneEvent {};
struct KeyEvent {
  Key key = Key::enter;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
};
// The wheel turned: notches (one detent each, fractions from fine-grained wheels), y positive
// away from the user, x positive to the right.
struct MouseWheelEvent {
  Vec2 delta;
  Modifiers modifiers;
};
// Characters typed (UTF-8), control characters left out.
struct TextEvent {
  std::string text;
};
struct WindowFocusedEvent {
  bool focused = false;
};
// One per screenshot request: the captured frame of a viewport with the request's user data.
struct ScreenshotEvent {
  ViewportId viewport_id;
  UserData user_data;
  std::shared_ptr<const ColorImage> image;
};

using Event = std::variant<PointerMovedEvent, PointerButtonEvent, PointerGoneEvent, KeyEvent,
                           MouseWheelEvent, TextEvent, WindowFocusedEvent, ScreenshotEvent>;

// ---- Repaint requests -------------------------------------------------------------------------

// When the next frame is wanted. Shared by a GUI context, its handles and the shell; every
// member may be called from any thread.
class RepaintSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Wants a frame no later than `delay` from now; an earlier wish stands. Wakes the shell.
  void request_after(Clock::duration delay);
  // The earliest frame wanted, if any.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  // A frame starts at `now`: wishes that are due are served by it and forgotten.
  void start_frame(Clock::time_point now);
  // The shell's way to be woken from its wait (for a wish from another thread); may be empty.
  void set_waker(std::function<void()> waker);

 private:
  mutable std::mutex m_mutex;
  std::optional<Clock::time_point> m_deadline;
  std::shared_ptr<const std::function<void()>> m_waker;
};

// A shared handle on a GUI context that can ask it for repaints from any thread (the worker,
// the painter's capture callback). Copies share one schedule.
class ContextHandle {
 public:
  explicit ContextHandle(std::shared_ptr<RepaintSchedule> schedule)
      : m_schedule(std::move(schedule)) {}

  void request_repaint() const { m_schedule->request_after({}); }
  void request_repaint_after(std::chrono::nanoseconds delay) const {
    m_schedule->request_after(std::chrono::duration_cast<RepaintSchedule::Clock::duration>(delay));
  }
  [[nodiscard]] const std::shared_ptr<RepaintSchedule>& schedule() const { return m_schedule; }

 private:
  std::shared_ptr<RepaintSchedule> m_schedule;
};

} // namespace gui

template <>
struct std::hash<gui::ViewportId> {
  std::size_t operator()(gui::ViewportId id) const noexcept {
    return static_cast<std::size_t>(id.value);
  }
};

template <>
struct std::hash<gui::TextureId> {
  std::size_t operator()(gui::TextureId id) const noexcept {
    return std::hash<std::uint64_t>{}(id.number * 2 + (id.kind == gui::TextureKind::user ? 1 : 0));
  }
};

template <>
struct std::hash<gui::TextureOptions> {
  std::size_t operator()(const gui::TextureOptions& o) const noexcept {
    const unsigned mip = o.mipmap_mode ? 1u + static_cast<unsigned>(*o.mipmap_mode) : 0u;
    return static_cast<std::size_t>(static_cast<unsigned>(o.magnification) |
                                    static_cast<unsigned>(o.minification) << 8 |
                                    static_cast<unsigned>(o.wrap_mode) << 16 | mip << 24);
  }
};
