// run_native under Wine on each GPU back end: what the shell asks of the app and in which order,
// the close command and the close button, the waits (repaints from another thread, timed
// repaints, no frames while nothing is due), screenshots of what was drawn, and its errors.
#include "platform/gui/shell.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/gpu/backend.hpp"

namespace gui {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The same back end in the two forms the tests need: type finds its registration, bit limits an
// instance or the painter to it. name labels the test instance and the skip messages.
struct BackendCase {
  const char* name;
  gpu::BackendType type;
  gpu::Backends bit;
};
constexpr BackendCase backend_cases[] = {
    {"dx12", gpu::BackendType::dx12, gpu::Backends::dx12},
    {"gl", gpu::BackendType::gl, gpu::Backends::gl},
};

// A back end counts as built when its first matching registration has a create function; a
// registration with a null one counts as absent, just like no registration.
bool backend_built(gpu::BackendType type) {
  for (const auto& registration : gpu::detail::registered_backends())
    if (registration.type == type) return registration.create != nullptr;
  return false;
}

// Why no adapter of the back end can draw here (the layer passes over adapters whose shader
// compiler refuses the translated shaders, as Direct3D 12's does under Wine 8), or none.
std::optional<std::string> backend_cannot_draw(gpu::Backends backend) {
  std::optional<std::string> refusal;
  for (const auto& adapter : gpu::create_instance({.backends = backend}).enumerate_adapters()) {
    const auto& why = gpu::detail::object_of<gpu::detail::AdapterBase>(adapter).shader_refusal;
    // One adapter without a refusal is enough to draw, so the search ends here. If each one
    // refuses, the last reason is returned. With no adapters the loop does not run and the result
    // is empty as well, so SetUp does not skip on that account.
    if (why.empty()) return std::nullopt;
    refusal = why;
  }
  return refusal;
}

// Opaque colours that the tests look for in screenshots by exact comparison. Both differ from the
// app's clear colour, so a spot that was cleared but not painted fails the comparison.
constexpr Color32 background = Color32::from_rgb(30, 60, 90);
constexpr Color32 left_half = Color32::from_rgb(200, 40, 40);

// What happened during one run, for the test to read afterwards.
struct RunLog {
  // Held while calls, frames and screenshots are used during a run. It is not recursive, so add()
  // and count() must not be called by code that already holds it. The tests read the lists without
  // it once the run is over.
  std::mutex mutex;
  std::vector<std::string> calls;  // "create", "update", "hook", "on_exit", "released"
  std::vector<Clock::time_point> frames;
  std::vector<ScreenshotEvent> screenshots;
  bool window_alive_at_release = false;

  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  [[nodiscard]] std::size_t count(const std::string& call) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
};

// A test app: each frame paints the background and a red left half, then runs the test's step
// with the frame's number (from 1).
class TestApp final : public App {
 public:
  using Step = std::function<void(Context&, int frame, TestApp&)>;
  // The log is shared because it must outlive the app: the app is gone by the time the test reads
  // it.
  TestApp(std::shared_ptr<RunLog> log, Step step) : m_log(std::move(log)), m_step(std::move(step)) {}
  ~TestApp() override {
    // Looked up while the app is being destroyed, to show whether the window is still there at
    // that moment. If none is found the handle is null and the result is false.
    m_log->window_alive_at_release = IsWindow(window()) != FALSE;
    m_log->add("released");
  }

  // Order matters: the frame is logged and its screenshots collected before the step runs, so a
  // step that looks for screenshots already sees those that arrived with this frame.
  void update(Context& ctx, ShellFrame&) override {
    ++m_frame;
    m_log->add("update");
    {
      // The block ends the lock before the step is called. Several steps lock the same mutex, and
      // a second lock on this thread would hang the run.
      std::lock_guard lock(m_log->mutex);
      m_log->frames.push_back(Clock::now());
      for (const Event& event : ctx.input().events()) {
        if (const auto* shot = std::get_if<ScreenshotEvent>(&event)) m_log->screenshots.push_back(*shot);
      }
    }
    Painter painter = ctx.layer_painter(LayerId::background);
    const Rect screen = ctx.screen_rect();
    painter.rect_filled(screen, CornerRadius{}, background);
    // Painted after the background and over it, from the left edge to the middle of the screen. In
    // a window 540 wide the border is at x = 270.
    painter.rect_filled({screen.min, {screen.center().x, screen.max.y}}, CornerRadius{}, left_half);
    // An empty step is allowed; calling an empty std::function would throw.
    if (m_step) m_step(ctx, m_frame, *this);
  }
  // Green, which the app does not paint itself, so it shows through wherever painting is missing.
  [[nodiscard]] std::array<float, 4> clear_color(const Visuals&) const override { return {0.0f, 1.0f, 0.0f, 1.0f}; }
  void on_exit() override { m_log->add("on_exit"); }
  void raw_input_hook(Context&, RawInput& input) override {
    m_log->add("hook");
    // Kept as a copy so that the step can look at the raw input of its own frame: the hook runs
    // before update.
    m_last_raw = input;
  }

  // Finds the window by its class name, whatever its title; null when there is none. The steps and
  // the guard thread use it because the shell does not hand them a handle.
  [[nodiscard]] static HWND window() { return FindWindowW(L"TavirelGuiShellWindow", nullptr); }
  RawInput m_last_raw;

 private:
  std::shared_ptr<RunLog> m_log;
  Step m_step;
  int m_frame = 0;
};

// Each test runs once for each back end. SetUp skips those that cannot run here, options() ties
// the painter to the one under test, and run() drives the shell with a TestApp that writes to log.
class Shell : public ::testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    // Checked first, so that no instance is created for a back end that is not built. A skip in
    // SetUp also keeps the test's body from running.
    if (!backend_built(GetParam().type)) GTEST_SKIP() << GetParam().name << " is not part of this build";
    if (const auto why = backend_cannot_draw(GetParam().bit)) {
      GTEST_SKIP() << GetParam().name << " offers no adapter whose shader compiler builds the painter's shaders: "
                   << *why;
    }
  }

  NativeOptions options() const {
    NativeOptions native;
    native.window = {.title = "shell test", .inner_size = Vec2{540.0f, 330.0f}, .resizable = false,
                     .maximize_button = false};
    gpu_painter::PainterConfig config = gpu_painter::painter_config_defaults();
    // Just the back end under test, so a run cannot succeed by means of the other one.
    config.gpu_setup.backends = GetParam().bit;
    native.painter = std::move(config);
    return native;
  }

  // Runs an app whose frames run `step`; a guard thread closes a run that is still going after
  // 20 s, so a broken loop fails the test instead of hanging it.
  std::expected<void, std::string> run(TestApp::Step step, NativeOptions native) {
    // The guard refers to this local variable, so the thread must be joined before the function
    // returns.
    std::atomic<bool> done = false;
    std::thread guard([&done] {
      const auto give_up = Clock::now() + std::chrono::seconds(20);
      while (!done && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(20));
      // Posted rather than sent: the guard does not wait for a loop that may no longer answer.
      if (!done) PostMessageW(TestApp::window(), WM_CLOSE, 0, 0);
    });
    // Blocks until the app has ended or could not start, so what follows sees a finished run.
    auto result = run_native("shell tests", std::move(native),
                             [this, step = std::move(step)](CreationContext& creation) mutable
                             -> std::expected<std::unique_ptr<App>, std::string> {
                               log->add("create");
                               // The system's UI faces are the toolkit's built-in fonts.
                               EXPECT_FALSE(creation.context.default_font_definitions()
                                                .families[FontFamily::proportional()]
                                                .empty());
                               // The step is moved out of the lambda into the app, which is why
                               // the lambda is mutable. The creator can therefore hand over the
                               // step once.
                               return std::make_unique<TestApp>(log, std::move(step));
                             });
    // Set before the join, or the join would last until the guard's 20 s are over. The guard looks
    // every 20 ms, so a finished run is held up by about that much at most.
    done = true;
    guard.join();
    return result;
  }
  std::expected<void, std::string> run(TestApp::Step step) { return run(std::move(step), options()); }

  // GoogleTest makes a new fixture for each test, so every run starts with an empty log.
  std::shared_ptr<RunLog> log = std::make_shared<RunLog>();
};

TEST_P(Shell, TheCloseCommandEndsTheRunThenTheAppIsReleasedBeforeTheWindow) {
  const auto result = run([](Context& ctx, int frame, TestApp&) {
    // Frames 1 and 2 each ask for the next one, since the loop draws nothing unasked. Frame 3 asks
    // for the close instead, so exactly three updates are expected.
    if (frame < 3) ctx.request_repaint();
    if (frame == 3) ctx.send_viewport_cmd(CloseCommand{});
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  // Fatal, because the checks below index from the end of the list.
  ASSERT_GE(log->calls.size(), 4u);
  EXPECT_EQ(log->calls.front(), "create");
  EXPECT_EQ(log->count("update"), 3u) << "no frame after the close command";
  EXPECT_EQ(log->count("hook"), 3u) << "the raw-input hook runs before every frame";
  EXPECT_EQ(log->calls[log->calls.size() - 2], "on_exit");
  EXPECT_EQ(log->calls.back(), "released");
  EXPECT_TRUE(log->window_alive_at_release) << "the app goes before the painter and the window";
  EXPECT_FALSE(IsWindow(TestApp::window())) << "the window is gone when run_native returns";
}

TEST_P(Shell, TheCloseButtonEndsTheRun) {
  const auto result = run([](Context& ctx, int frame, TestApp&) {
    if (frame == 1) ctx.request_repaint();
    // What the caption's close button sends.
    if (frame == 2) PostMessageW(TestApp::window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(log->calls[log->calls.size() - 2], "on_exit");
  EXPECT_EQ(log->calls.back(), "released");
  EXPECT_FALSE(IsWindow(TestApp::window()));
}

TEST_P(Shell, TheAppSeesTheWindowInPointsAndTheTextureLimit) {
  const auto result = run([](Context& ctx, int frame, TestApp& app) {
    if (frame == 1) ctx.request_repaint();
    // Checked once, in the second frame, which also closes the run.
    if (frame != 2) return;
    EXPECT_EQ(ctx.screen_rect(), (Rect{{0, 0}, {540, 330}}));
    EXPECT_EQ(ctx.pixels_per_point(), 1.0f);
    EXPECT_EQ(app.m_last_raw.max_texture_side, std::optional<std::size_t>(8192));
    EXPECT_GT(app.m_last_raw.time, 0.0);
    ctx.send_viewport_cmd(CloseCommand{});
  });
  ASSERT_TRUE(result.has_value()) << result.error();
}

TEST_P(Shell, ARepaintAskedForFromAnotherThreadWakesTheLoop) {
  std::thread worker;
  // The clock's tick count at the moment of the wish. 0 means that the worker has not asked yet.
  std::atomic<Clock::rep> asked_at{0};
  const auto result = run([&](Context& ctx, int frame, TestApp&) {
    if (frame == 1) {
      // The thread gets its own copy of the handle. The 600 ms pause gives the loop time to draw
      // its first frames and fall asleep.
      worker = std::thread([handle = ctx.handle(), &asked_at] {
        std::this_thread::sleep_for(milliseconds(600));
        // Stored before the request, so that the frame woken by it finds a value other than 0 and
        // closes the run. The other way round, that frame could miss it and the loop would sleep
        // on.
        asked_at = Clock::now().time_since_epoch().count();
        handle.request_repaint();
      });
    }
    // The frame after the worker's wish closes the run.
    if (asked_at != 0) ctx.send_viewport_cmd(CloseCommand{});
  });
  worker.join();
  const Clock::time_point asked{Clock::duration(asked_at.load())};
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_GE(log->frames.size(), 2u);
  // The run closes in the first frame that sees the wish, so the last frame logged is the one it
  // woke.
  const Clock::time_point woken = log->frames.back();
  EXPECT_GE(woken, asked);
  EXPECT_LT(woken - asked, milliseconds(250)) << "the wish woke the waiting loop";
  // Between the first frames and the wish nothing was due: the loop slept.
  std::size_t before = 0;
  for (const auto& frame : log->frames) before += frame < asked ? 1 : 0;
  // Some frames are allowed for, as showing the window may cause a few. A loop that did not sleep
  // would draw far more in 600 ms.
  EXPECT_LE(before, 4u) << "frames ran while nothing was due";
}

TEST_P(Shell, ATimedRepaintRunsAtItsDeadlineNotBefore) {
  // A default time point in asked means that the 300 ms wish has not been made yet; the step tells
  // its phases apart by it.
  Clock::time_point start{}, asked{};
  const auto result = run([&](Context& ctx, int frame, TestApp&) {
    // The first frames answer the window being shown; a second later, when it has settled, one
    // wish 300 ms ahead, and the frame that serves it closes the run.
    if (frame == 1) {
      start = Clock::now();
      ctx.request_repaint_after(std::chrono::seconds(1));
    } else if (asked == Clock::time_point{}) {
      // A frame that comes early, for example from showing the window, changes nothing: the wish
      // for one second is not due and stays in the schedule.
      if (Clock::now() - start < std::chrono::seconds(1)) return;
      asked = Clock::now();
      ctx.request_repaint_after(milliseconds(300));
    } else {
      ctx.send_viewport_cmd(CloseCommand{});
    }
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  const Clock::time_point next = log->frames.back();
  // Any frame after the wish closes the run, so one drawn too early becomes the last frame and
  // fails this lower bound. The upper bound leaves 250 ms for a slow machine.
  EXPECT_GE(next - asked, milliseconds(300));
  EXPECT_LT(next - asked, milliseconds(550));
}

TEST_P(Shell, AMinimisedWindowRunsNoFramesAndDrawsWhatWasAskedForWhenRestored) {
  std::thread worker;
  // Tick counts as in the test above, with 0 for not yet. The worker writes restored_at while the
  // step reads it, hence the atomics.
  std::atomic<Clock::rep> minimised_at{0}, restored_at{0};
  const auto result = run([&](Context& ctx, int frame, TestApp&) {
    if (frame == 1) ctx.request_repaint();
    if (frame == 2) {
      ShowWindow(TestApp::window(), SW_MINIMIZE);
      minimised_at = Clock::now().time_since_epoch().count();
      // The timeline from here: both wishes are made at 300 ms and are due by 350 ms, and the
      // window comes back at about 700 ms. That leaves some 350 ms in which a loop that ignores
      // the minimised state would draw.
      worker = std::thread([handle = ctx.handle(), &restored_at] {
        std::this_thread::sleep_for(milliseconds(300));
        handle.request_repaint();  // wanted while minimised
        handle.request_repaint_after(milliseconds(50));
        std::this_thread::sleep_for(milliseconds(400));
        // Stored before the window is restored, so the first frame after it already sees the value
        // and closes the run.
        restored_at = Clock::now().time_since_epoch().count();
        ShowWindow(TestApp::window(), SW_RESTORE);
      });
    }
    if (restored_at != 0) ctx.send_viewport_cmd(CloseCommand{});
  });
  worker.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  const Clock::time_point minimised{Clock::duration(minimised_at.load())};
  const Clock::time_point restored{Clock::duration(restored_at.load())};
  std::size_t while_minimised = 0;
  // Frames in the first 100 ms do not count, because one may still be under way when the window is
  // minimised.
  for (const auto& frame : log->frames) while_minimised += frame > minimised + milliseconds(100) && frame < restored ? 1 : 0;
  EXPECT_EQ(while_minimised, 0u) << "frames ran while the window was minimised";
  ASSERT_FALSE(log->frames.empty());
  EXPECT_GE(log->frames.back(), restored);
  EXPECT_LT(log->frames.back() - restored, milliseconds(500)) << "restoring drew the frame that was wanted";
}

TEST_P(Shell, AScreenshotCommandReturnsWhatWasDrawn) {
  const auto result = run([this](Context& ctx, int frame, TestApp&) {
    if (frame == 1) ctx.request_repaint();
    if (frame == 2) {
      // Two requests in one frame with different user data, so the test can tell that each gets
      // its own event and that the order is kept.
      ctx.send_viewport_cmd(ScreenshotCommand{UserData{std::make_shared<const std::any>(7)}});
      ctx.send_viewport_cmd(ScreenshotCommand{UserData{std::make_shared<const std::any>(8)}});
    }
    std::lock_guard lock(log->mutex);
    // The image arrives as an event of a later frame, so the run stays open until then. The limit
    // of 50 frames ends it when no event comes, and the size check after the run reports that.
    if (!log->screenshots.empty() || frame > 50) ctx.send_viewport_cmd(CloseCommand{});
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(log->screenshots.size(), 2u) << "one event per request";
  EXPECT_EQ(std::any_cast<int>(*log->screenshots[0].user_data.data), 7);
  EXPECT_EQ(std::any_cast<int>(*log->screenshots[1].user_data.data), 8);
  EXPECT_EQ(log->screenshots[0].image, log->screenshots[1].image) << "one capture serves both";
  EXPECT_EQ(log->screenshots[0].viewport_id, ViewportId::root());
  const ColorImage& image = *log->screenshots[0].image;
  ASSERT_EQ(image.width(), 540u);
  ASSERT_EQ(image.height(), 330u);
  // Pixels are stored row by row from the top, so (x, y) is at y * width + x.
  auto at = [&image](std::size_t x, std::size_t y) { return image.pixels[y * image.width() + x]; };
  // Three points in the red half, one of them 5 pixels from the border at 270. The next loop does
  // the same on the other side, starting at 275.
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{5, 5}, {100, 300}, {265, 165}}) {
    EXPECT_EQ(at(x, y), left_half) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{275, 5}, {535, 325}, {400, 165}}) {
    EXPECT_EQ(at(x, y), background) << x << "," << y;
  }
}

// The scale and the screen of each frame.
struct Resized {
  std::vector<std::pair<float, Rect>> frames;  // pixels per point, screen rect in points
};

TEST_P(Shell, AScaleChangeKeepsTheSizeInPointsAndPaintsAtTheNewPixelSize) {
  Resized seen;
  const auto result = run([&](Context& ctx, int frame, TestApp&) {
    seen.frames.push_back({ctx.pixels_per_point(), ctx.screen_rect()});
    if (frame == 1) ctx.request_repaint();
    if (frame == 2) {
      // What the system sends when the window moves to a monitor of 144 dots per inch.
      RECT suggested{0, 0, 900, 600};
      // Sent, not posted, so the window has handled the new scale before the repaint is requested.
      // 144 / 96 is 1.5. The suggested 900 by 600 does not match the expected result on purpose:
      // the size in points decides.
      SendMessageW(TestApp::window(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
      ctx.request_repaint();
    }
    if (frame == 3) ctx.send_viewport_cmd(ScreenshotCommand{});
    std::lock_guard lock(log->mutex);
    if (!log->screenshots.empty() || frame > 50) ctx.send_viewport_cmd(CloseCommand{});
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_GE(seen.frames.size(), 3u);
  // Index 2 is frame 3, the first one that starts after the change; frame 2 had recorded its
  // values before sending the message.
  EXPECT_EQ(seen.frames[2].first, 1.5f);
  EXPECT_EQ(seen.frames[2].second, (Rect{{0, 0}, {540, 330}})) << "the same size in points";
  ASSERT_EQ(log->screenshots.size(), 1u);
  const ColorImage& image = *log->screenshots[0].image;
  // 540 * 1.5 = 810 and, in the next check, 330 * 1.5 = 495.
  ASSERT_EQ(image.width(), 810u);
  ASSERT_EQ(image.height(), 495u);
  // The red left half ends at 270 points, now pixel 405.
  EXPECT_EQ(image.pixels[200 * 810 + 404], left_half);
  EXPECT_EQ(image.pixels[200 * 810 + 406], background);
}

TEST_P(Shell, AResizableWindowPaintsAtItsNewSize) {
  NativeOptions native = options();
  native.window.resizable = true;
  Resized seen;
  const auto result = run(
      [&](Context& ctx, int frame, TestApp&) {
        seen.frames.push_back({ctx.pixels_per_point(), ctx.screen_rect()});
        if (frame == 1) ctx.request_repaint();
        if (frame == 2) {
          RECT outer{0, 0, 600, 400};
          // SetWindowPos takes the outer size, while the test wants 600 by 400 inside. This adds
          // the frame and caption that belong to the window's present styles.
          AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(TestApp::window(), GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(TestApp::window(), GWL_EXSTYLE)));
          // The adjusted rectangle no longer starts at 0, so width and height are taken as
          // differences. The position arguments are ignored because of SWP_NOMOVE.
          SetWindowPos(TestApp::window(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                       SWP_NOMOVE | SWP_NOZORDER);
          ctx.request_repaint();
        }
        if (frame == 3) ctx.send_viewport_cmd(ScreenshotCommand{});
        std::lock_guard lock(log->mutex);
        if (!log->screenshots.empty() || frame > 50) ctx.send_viewport_cmd(CloseCommand{});
      },
      std::move(native));
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_GE(seen.frames.size(), 3u);
  EXPECT_EQ(seen.frames[2].second, (Rect{{0, 0}, {600, 400}}));
  ASSERT_EQ(log->screenshots.size(), 1u);
  const ColorImage& image = *log->screenshots[0].image;
  EXPECT_EQ(image.width(), 600u);
  EXPECT_EQ(image.height(), 400u);
  // The bottom row, on both sides of the border at 600 / 2 = 300: 299 is the last red pixel and
  // 300 the first of the background. A picture still drawn at the old size would not reach this
  // row.
  EXPECT_EQ(image.pixels[399 * 600 + 299], left_half);
  EXPECT_EQ(image.pixels[399 * 600 + 300], background);
}

TEST_P(Shell, ErrorsWhenThePainterHasNoAdapterAndTheCreatorIsNeverCalled) {
  NativeOptions native = options();
  // Leaves the painter with no back end to look in, so the run fails before an app is created.
  // That is why an empty step will do.
  native.painter->gpu_setup.backends = gpu::Backends::none;
  const auto result = run({}, std::move(native));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no GPU adapter can draw into the window");
  EXPECT_EQ(log->count("create"), 0u);
  // The failed start must not leave a window behind.
  EXPECT_FALSE(IsWindow(TestApp::window()));
}

TEST_P(Shell, ACreatorsErrorIsTheRunsError) {
  // Calls run_native directly, because the creator inside run() does not fail. There is no loop to
  // guard here: the error ends the run before a first frame.
  const auto result = run_native("shell tests", options(), [](CreationContext&) -> std::expected<std::unique_ptr<App>, std::string> {
    return std::unexpected("the app cannot start");
  });
  ASSERT_FALSE(result.has_value());
  // The creator's text comes back unchanged, with nothing put in front of it.
  EXPECT_EQ(result.error(), "the app cannot start");
  EXPECT_FALSE(IsWindow(TestApp::window()));
}

// The last argument names each instance after its back end, so results show dx12 or gl where a
// bare index would stand.
INSTANTIATE_TEST_SUITE_P(Backends, Shell, ::testing::ValuesIn(backend_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace gui
