// Runs the setup page without a window: a GUI context with the setup's fonts, a SetupApp whose
// channels end in the test, frames of 540 by 330 points with pointer and key input pushed in,
// and what the frame's meshes show read back by colour.
#pragma once
#include "platform/gui/context.hpp"
#include "tavirel-setup/src/embedded_assets.hpp"
#include "tavirel-setup/src/options.hpp"
#include "tavirel-setup/src/setup_app.hpp"
#include "tavirel-setup/src/window_assets.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace setup::testing {

inline constexpr gui::Rect window_rect{{0.0f, 0.0f}, {540.0f, 330.0f}};

class PageHarness {
 public:
  explicit PageHarness(std::span<const std::uint8_t> logo_png = assets::logo_png()) {
    ctx.set_fonts(setup_font_definitions(ctx.default_font_definitions()));
    auto [states_in, states_out] = make_channel<SetupState>();
    auto [commands_in, commands_out] = make_channel<bool>();
    m_state_tx.emplace(std::move(states_in));
    cmd_rx.emplace(std::move(commands_out));
    auto logo = load_logo(ctx, logo_png);
    SetupOptions options = test_setup_options(std::filesystem::path("C:\\trial"));
    app = std::make_unique<SetupApp>(std::move(states_out), std::move(commands_in), std::move(logo),
                                     std::move(options),
                                     [this](const std::filesystem::path& dir, const std::function<void()>& close) {
                                       opened.push_back(dir);
                                       close();
                                     });
  }

  // One frame with these events.
  gui::FrameOutput run(std::vector<gui::Event> events = {}) {
    m_time += 1.0 / 60.0;
    ctx.begin_frame(gui::RawInput{.screen_rect = window_rect, .time = m_time, .events = std::move(events)});
    run_frame(*app, ctx, m_frame);
    return ctx.end_frame();
  }

  // The worker's report, then a frame that takes it.
  gui::FrameOutput show(const SetupState& state) {
    report(state);
    return run();
  }
  void report(const SetupState& state) { (void)m_state_tx->send(state); }
  // The worker has ended: its sending end is gone.
  void end_worker() { m_state_tx.reset(); }

  // The pointer moves there and presses in one frame, releases in the next; the second frame's
  // output is returned.
  gui::FrameOutput click(gui::Pos2 at) {
    (void)run({gui::PointerMovedEvent{at}, gui::PointerButtonEvent{.pos = at, .pressed = true}});
    return run({gui::PointerButtonEvent{.pos = at, .pressed = false}});
  }
  gui::FrameOutput key(gui::Key key) {
    return run({gui::KeyEvent{.key = key, .pressed = true}, gui::KeyEvent{.key = key, .pressed = false}});
  }

  // Every value waiting on the command channel.
  std::vector<bool> commands() {
    std::vector<bool> values;
    while (auto value = cmd_rx->try_receive()) values.push_back(*value);
    return values;
  }

  gui::Context ctx;
  std::unique_ptr<SetupApp> app;
  std::optional<Receiver<bool>> cmd_rx;
  std::vector<std::filesystem::path> opened;

 private:
  std::optional<Sender<SetupState>> m_state_tx;
  gui::ShellFrame m_frame;
  double m_time = 0.0;
};

// The smallest rectangle holding every vertex of exactly this colour inside `within`, in meshes
// of `texture` (any texture when none).
inline std::optional<gui::Rect> vertex_bounds(const gui::FrameOutput& out, gui::Color32 color,
                                              gui::Rect within = gui::Rect::everything(),
                                              std::optional<gui::TextureId> texture = std::nullopt) {
  gui::Rect bounds = gui::Rect::nothing();
  bool any = false;
  for (const gui::ClippedPrimitive& primitive : out.primitives) {
    const auto* mesh = std::get_if<gui::Mesh>(&primitive.primitive);
    if (!mesh || (texture && mesh->texture_id != *texture)) continue;
    for (const gui::Vertex& v : mesh->vertices) {
      if (v.color != color || !within.contains(v.pos)) continue;
      bounds = bounds.union_with({v.pos, v.pos});
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return bounds;
}

// A filled shape's rectangle: its solid vertices lie half a point inside the edge, where the
// anti-aliasing ring begins.
inline std::optional<gui::Rect> filled_rect(const gui::FrameOutput& out, gui::Color32 color,
                                            gui::Rect within = gui::Rect::everything()) {
  auto bounds = vertex_bounds(out, color, within);
  if (!bounds) return std::nullopt;
  return bounds->expand(0.5f);
}

// Meshes over a texture other than the font atlas (images).
inline std::vector<const gui::Mesh*> image_meshes(const gui::FrameOutput& out, gui::TextureId font_texture) {
  std::vector<const gui::Mesh*> meshes;
  for (const gui::ClippedPrimitive& primitive : out.primitives) {
    const auto* mesh = std::get_if<gui::Mesh>(&primitive.primitive);
    if (mesh && mesh->texture_id != font_texture) meshes.push_back(mesh);
  }
  return meshes;
}

} // namespace setup::testing
