// The window's start under Wine without a window: the shell's options, and the app creator's
// fonts, logo and worker thread, whose reports reach the page and ask for repaints.
#include "tavirel-setup/src/window_start.hpp"

#include "platform/gui/containers.hpp"
#include "tavirel-setup/src/page_text.hpp"
#include "tavirel-setup/src/state_screens.hpp"
#include "tavirel-setup/src/window_assets.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

namespace setup {
namespace {

// Nothing listens on port 1 of the loopback address: the feed check fails at once.
constexpr char unreachable_feed[] = "http://127.0.0.1:1/ps5";
constexpr char check_failed[] = "Không lấy được bản mới nhất: ";

TEST(WindowOptions, AFixedWindowWithTitleAndIcon) {
  const gui::NativeOptions options = window_options();
  EXPECT_EQ(options.window.title, "Cài đặt TavirelPS5");
  EXPECT_EQ(options.window.inner_size, (gui::Vec2{540.0f, 330.0f}));
  EXPECT_EQ(options.window.resizable, false);
  EXPECT_EQ(options.window.maximize_button, false);
  ASSERT_TRUE(options.window.icon);
  EXPECT_EQ(options.window.icon->width, 256u);
  EXPECT_EQ(options.window.icon->height, 256u);
  EXPECT_EQ(options.window.icon->rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(options.multisampling, 0);
  EXPECT_EQ(options.depth_buffer, 0);
  EXPECT_EQ(options.stencil_buffer, 0);
  EXPECT_TRUE(options.dithering);
  EXPECT_EQ(options.transparent, false);
  EXPECT_STREQ(window_app_name, "TavirelPS5 Setup");
}

TEST(WindowOptions, PaintsThroughDirect3D12AndGlWhateverTheGpuLayerSettingSays) {
  SetEnvironmentVariableW(L"TAVIREL_GPU_BACKENDS", L"vulkan");
  SetEnvironmentVariableW(L"TAVIREL_GPU_VALIDATION", L"1");
  const gui::NativeOptions options = window_options();
  SetEnvironmentVariableW(L"TAVIREL_GPU_BACKENDS", nullptr);
  SetEnvironmentVariableW(L"TAVIREL_GPU_VALIDATION", nullptr);
  ASSERT_TRUE(options.painter);
  EXPECT_EQ(static_cast<std::uint32_t>(options.painter->gpu_setup.backends), 24u);
  // The layer's other settings stay in force: validation (2) beside indirect-call validation (32).
  EXPECT_EQ(static_cast<std::uint32_t>(options.painter->gpu_setup.instance_flags), 34u);
  EXPECT_TRUE(options.painter->gpu_setup.device_descriptor);
  EXPECT_EQ(options.painter->present_mode, gpu::PresentMode::auto_vsync);
  EXPECT_FALSE(options.painter->max_frame_latency);
  ASSERT_TRUE(options.painter->surface_error_handler);
  EXPECT_EQ((*options.painter->surface_error_handler)(gpu_painter::SurfaceError::lost),
            gpu_painter::SurfaceFailureAction::skip_frame);
}

class CreatedApp : public ::testing::Test {
 protected:
  gui::FrameOutput frame() {
    ctx.begin_frame(gui::RawInput{.screen_rect = {{0, 0}, {540, 330}}});
    run_frame(*app, ctx, shell_frame);
    return ctx.end_frame();
  }

  // Frames until the page shows a state of type T, for at most 20 s.
  template <typename T>
  bool frames_until() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      (void)frame();
      if (std::holds_alternative<T>(app->state)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The process should not end while the worker is inside a check: let it reach its wait first.
  void TearDown() override {
    if (!std::holds_alternative<state::Failed>(app->state)) EXPECT_TRUE(frames_until<state::Failed>());
  }

  gui::Context ctx;
  gui::CreationContext creation{ctx};
  gui::ShellFrame shell_frame;
  std::unique_ptr<SetupApp> app = create_app(
      creation, test_setup_options(std::filesystem::temp_directory_path() / "tavirel-window-start"), unreachable_feed);
};

TEST_F(CreatedApp, StartsInCheckingWithTheCheckboxTickedAndTheLogoLoaded) {
  EXPECT_TRUE(std::holds_alternative<state::Checking>(app->state));
  EXPECT_TRUE(app->desktop_shortcut);
  ASSERT_TRUE(app->logo);
  const auto meta = ctx.texture_manager()->meta(app->logo->id());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "logo");
  EXPECT_EQ(meta->size, (std::array<std::size_t, 2>{256, 256}));
  EXPECT_EQ(app->options.install_dir, std::filesystem::temp_directory_path() / "tavirel-window-start" / "app");
}

TEST_F(CreatedApp, RegistersTheTwoFacesFromTheNextFrameOn) {
  (void)frame();
  const gui::FontDefinitions& defs = ctx.fonts().definitions();
  EXPECT_EQ(defs.families.at(gui::FontFamily::proportional()).front(), "regular");
  EXPECT_EQ(defs.families.at(gui::FontFamily::named("bold")).front(), "semibold");
}

TEST_F(CreatedApp, TheWorkersReportsReachThePageAndAskForRepaints) {
  ASSERT_TRUE(frames_until<state::Failed>());
  const auto& failed = std::get<state::Failed>(app->state);
  EXPECT_TRUE(failed.message.starts_with(check_failed)) << failed.message;

  // Retry: the worker checks again (and fails again), each report asking for a repaint. The
  // timed repaints that Checking asked for are served first.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const gui::FrameOutput shown = frame();
  EXPECT_FALSE(shown.repaint_delay) << "Failed asks for no timed repaint";
  app->state = state::Checking{};  // so that only the next pass's Failed counts
  ASSERT_TRUE(app->cmd_tx.send(app->desktop_shortcut));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ctx.handle().schedule()->deadline() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ctx.handle().schedule()->deadline()) << "the worker's report asked for a repaint";
  ASSERT_TRUE(frames_until<state::Failed>());
}

} // namespace
} // namespace setup
