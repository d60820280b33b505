// A window for tests that look at it from the X side (tests/shell_window.py): run through the
// shell on one GPU back end, it shows a blue button on a dark background and reports on standard
// output what reached it.
//   shell_window_app.exe dx12|gl
// Lines: "not built" (the back end is not part of this build); "cannot draw WHY" (its adapters'
// shader compiler refuses the translated shaders); "ready X Y W H" (the inside on the
// screen, in pixels) and "close-button X Y" after the first frame; "hover on|off"; "focused";
// "clicked N"; "screenshot W H bg=R,G,B button=R,G,B" after the text "s"; "exit" and "released"
// when the run ends (the text "q" sends the close command); "returned ok" or "returned error TEXT".
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/gpu/backend.hpp"
#include "platform/gui/shell.hpp"

namespace {

using namespace gui;

constexpr Color32 background = Color32::from_rgb(30, 60, 90);
constexpr Color32 button_idle = Color32::from_rgb(40, 90, 200);
constexpr Color32 button_hovered = Color32::from_rgb(70, 120, 230);
constexpr Color32 button_clicked = Color32::from_rgb(40, 180, 80);
constexpr Color32 focus_ring = Color32::from_rgb(255, 220, 0);
constexpr Rect button{{200.0f, 130.0f}, {340.0f, 200.0f}};
constexpr char title[] = "shell window test";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string rgb(Color32 c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

HWND find_window() { return FindWindowW(L"TavirelGuiShellWindow", L"shell window test"); }

// A point of the caption's close button, in screen pixels: the rightmost point of the caption's
// middle row that the window reports as its close button.
std::optional<POINT> close_button(HWND window) {
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const LONG y = (outer.top + origin.y) / 2;
  for (LONG x = outer.right - 1; x > outer.left; --x) {
    if (SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) {
      // The middle of the button's run of pixels.
      LONG left = x;
      while (left > outer.left && SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y)) == HTCLOSE) --left;
      return POINT{(left + x) / 2, y};
    }
  }
  return std::nullopt;
}

// Red, green, blue and white quarters.
IconData test_icon() {
  IconData icon{.width = 32, .height = 32, .rgba = {}};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const bool right = x >= 16, bottom = y >= 16;
      const Color32 c = !bottom ? (right ? Color32::from_rgb(0, 255, 0) : Color32::from_rgb(255, 0, 0))
                                : (right ? Color32::white() : Color32::from_rgb(0, 0, 255));
      icon.rgba.insert(icon.rgba.end(), {c.r, c.g, c.b, 255});
    }
  }
  return icon;
}

class WindowApp final : public App {
 public:
  ~WindowApp() override { say("released"); }

  void update(Context& ctx, ShellFrame&) override {
    for (const Event& event : ctx.input().events()) {
      if (const auto* text = std::get_if<TextEvent>(&event)) {
        if (text->text == "s") ctx.send_viewport_cmd(ScreenshotCommand{});
        if (text->text == "q") ctx.send_viewport_cmd(CloseCommand{});
      } else if (const auto* shot = std::get_if<ScreenshotEvent>(&event)) {
        const ColorImage& image = *shot->image;
        auto at = [&image](Pos2 p) {
          return image.pixels[static_cast<std::size_t>(p.y) * image.width() + static_cast<std::size_t>(p.x)];
        };
        say("screenshot " + std::to_string(image.width()) + " " + std::to_string(image.height()) + " bg=" +
            rgb(at({20.0f, 20.0f})) + " button=" + rgb(at(button.center())));
      }
    }

    Painter painter = ctx.layer_painter(LayerId::background);
    painter.rect_filled(ctx.screen_rect(), CornerRadius{}, background);
    const Response response = ctx.interact(button, ctx.screen_rect(), Id::from_name("button"), Sense::click_and_focus());
    if (response.clicked) say("clicked " + std::to_string(++m_clicks));
    if (response.hovered != m_hovered) say(std::string("hover ") + (response.hovered ? "on" : "off"));
    if (response.has_focus && !m_focused) say("focused");
    m_hovered = response.hovered;
    m_focused = response.has_focus;
    if (response.has_focus) {
      painter.rect_filled({button.min - Vec2{4, 4}, button.max + Vec2{4, 4}}, CornerRadius{}, focus_ring);
    }
    painter.rect_filled(button, CornerRadius{}, m_clicks > 0 ? button_clicked : response.hovered ? button_hovered : button_idle);
    if (response.hovered) ctx.set_cursor_icon(CursorIcon::pointing_hand);

    if (!m_announced) {
      m_announced = true;
      const HWND window = find_window();
      POINT origin{0, 0};
      ClientToScreen(window, &origin);
      RECT client{};
      GetClientRect(window, &client);
      say("ready " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " " + std::to_string(client.right) + " " +
          std::to_string(client.bottom));
      if (const auto close = close_button(window)) say("close-button " + std::to_string(close->x) + " " + std::to_string(close->y));
    }
  }
  void on_exit() override { say("exit"); }

 private:
  int m_clicks = 0;
  bool m_hovered = false;
  bool m_focused = false;
  bool m_announced = false;
};

} // namespace

int main(int argc, char** argv) {
  const std::string backend = argc > 1 ? argv[1] : "";
  const gpu::BackendType type = backend == "dx12" ? gpu::BackendType::dx12 : gpu::BackendType::gl;
  bool built = false;
  for (const auto& registration : gpu::detail::registered_backends())
    if (registration.type == type) built = registration.create != nullptr;
  if (!built) {
    say("not built");
    return 0;
  }
  // The layer passes over adapters whose shader compiler refuses the translated shaders.
  const gpu::Backends bit = type == gpu::BackendType::dx12 ? gpu::Backends::dx12 : gpu::Backends::gl;
  std::string refusal;
  bool drawable = false;
  for (const auto& adapter : gpu::create_instance({.backends = bit}).enumerate_adapters()) {
    const auto& why = gpu::detail::object_of<gpu::detail::AdapterBase>(adapter).shader_refusal;
    drawable = drawable || why.empty();
    refusal = why;
  }
  if (!drawable && !refusal.empty()) {
    say("cannot draw " + refusal);
    return 0;
  }

  NativeOptions options;
  options.window = {.title = title, .inner_size = Vec2{540.0f, 330.0f}, .resizable = false, .maximize_button = false,
                    .icon = test_icon()};
  gpu_painter::PainterConfig config = gpu_painter::painter_config_defaults();
  config.gpu_setup.backends = bit;
  options.painter = std::move(config);
  const auto result = run_native("shell window app", std::move(options),
                                 [](CreationContext&) -> std::expected<std::unique_ptr<App>, std::string> {
                                   return std::make_unique<WindowApp>();
                                 });
  say(result ? "returned ok" : "returned error " + result.error());
  return result ? 0 : 1;
}
