// Sections: the run's parts and their order of release; start; one frame; the loop; run_native.
#include "platform/gui/shell.hpp"

#include <windows.h>

#include <memory>

#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/native_window.hpp"
#include "platform/gui/shell_fonts.hpp"
#include "platform/gui/shell_rules.hpp"
#include "platform/gui/shell_window.hpp"
#include "platform/win/error.hpp"

namespace gui {
namespace {

constexpr ViewportId viewport = ViewportId::root();

std::string painter_error_text(gpu_painter::PainterError error) {
  switch (error) {
    case gpu_painter::PainterError::surface_creation_failed: return "cannot make a GPU surface for the window";
    case gpu_painter::PainterError::no_adapter: return "no GPU adapter can draw into the window";
    case gpu_painter::PainterError::device_request_failed: return "the GPU device request failed";
    case gpu_painter::PainterError::no_surface_format: return "the window's GPU surface offers no format";
  }
  return "the painter cannot draw into the window";
}

gpu_painter::ShellBufferOptions buffer_options(const NativeOptions& options) {
  return {.transparent = options.transparent,
          .multisampling = options.multisampling,
          .depth_buffer = options.depth_buffer,
          .stencil_buffer = options.stencil_buffer,
          .dithering = options.dithering};
}

// The painter's side of the resize protocol: a viewport is "being resized" from a resize event
// until the next message of its window.
class ResizeTracker final : public WindowListener {
 public:
  explicit ResizeTracker(gpu_painter::GpuPainter& painter) : m_painter(painter) {}

  void before_message() override {
    if (!m_resizing) return;
    m_resizing = false;
    m_painter.set_resizing_state(viewport, false);
  }
  void resized(std::uint32_t width, std::uint32_t height) override {
    if (!m_resizing) {
      m_resizing = true;
      m_painter.set_resizing_state(viewport, true);
    }
    m_painter.handle_window_resize(viewport, width, height);
  }

 private:
  gpu_painter::GpuPainter& m_painter;
  bool m_resizing = false;
};

// A repaint asked for from any thread sets the event the loop waits on. The event is shared with
// the waker, so a worker that still holds the schedule after the run never signals a closed handle.
class Waker {
 public:
  Waker(std::shared_ptr<RepaintSchedule> schedule, std::shared_ptr<win::Handle> event)
      : m_schedule(std::move(schedule)), m_event(std::move(event)) {
    m_schedule->set_waker([event = m_event] { SetEvent(event->get()); });
  }
  ~Waker() { m_schedule->set_waker({}); }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  [[nodiscard]] HANDLE event() const { return m_event->get(); }

 private:
  std::shared_ptr<RepaintSchedule> m_schedule;
  std::shared_ptr<win::Handle> m_event;
};

// ---- The run's parts and their order of release --------------------------------------------------

// Declared in the order they are made; released app first, then the painter, then the window.
class NativeRun {
 public:
  NativeRun(std::shared_ptr<win::Handle> wake_event)
      : m_context(ContextOptions{.builtin_fonts = system_ui_fonts()}),
        m_waker(m_context.handle().schedule(), std::move(wake_event)) {}
  ~NativeRun();
  NativeRun(const NativeRun&) = delete;
  NativeRun& operator=(const NativeRun&) = delete;

  [[nodiscard]] std::expected<void, std::string> start(const std::string& app_name, NativeOptions options,
                                                       AppCreator creator);
  void run_loop();

 private:
  void run_frame();
  [[nodiscard]] bool frame_due();
  void wait_for_work();

  Context m_context;
  Waker m_waker;
  std::unique_ptr<ShellWindow> m_window;
  std::unique_ptr<gpu_painter::GpuPainter> m_painter;
  std::unique_ptr<ResizeTracker> m_resize_tracker;
  std::unique_ptr<App> m_app;
  ShellFrame m_frame;
  FrameOutput m_output;
  TexturesDelta m_unpainted;  // changes of frames that were not painted, handed to the next one
  RepaintSchedule::Clock::time_point m_start = RepaintSchedule::Clock::now();
};

NativeRun::~NativeRun() {
  m_app.reset();
  if (m_window) m_window->set_listener(nullptr);
  if (m_painter) (void)m_painter->attach_window(viewport, std::nullopt);
  m_painter.reset();
  m_window.reset();
}

// ---- Start ------------------------------------------------------------------------------------

std::expected<void, std::string> NativeRun::start(const std::string& app_name, NativeOptions options,
                                                  AppCreator creator) {
  auto window = ShellWindow::create(options.window, app_name);
  if (!window) return std::unexpected(window.error());
  m_window = std::move(*window);

  gpu_painter::PainterConfig config =
      options.painter ? std::move(*options.painter) : gpu_painter::painter_config_defaults();
  m_painter = std::make_unique<gpu_painter::GpuPainter>(m_context.handle(), std::move(config), buffer_options(options));
  m_resize_tracker = std::make_unique<ResizeTracker>(*m_painter);
  m_window->set_listener(m_resize_tracker.get());
  if (auto attached = m_painter->attach_window(viewport, gpu_painter::native_window(m_window->handle())); !attached) {
    return std::unexpected(painter_error_text(attached.error()));
  }

  CreationContext creation{m_context};
  auto app = creator(creation);
  if (!app) return std::unexpected(app.error());
  if (!*app) return std::unexpected("the app creator made no app");
  m_app = std::move(*app);

  m_window->show();
  return {};
}

// ---- One frame --------------------------------------------------------------------------------

void NativeRun::run_frame() {
  RawInput input;
  input.screen_rect = m_window->screen_rect();
  input.pixels_per_point = m_window->pixels_per_point();
  if (const auto side = m_painter->texture_side_limit()) input.max_texture_side = *side;
  input.time = std::chrono::duration<double>(RepaintSchedule::Clock::now() - m_start).count();
  input.focused = m_window->focused();
  input.events = m_window->take_events();
  m_painter->take_screen_captures(input.events);

  m_app->raw_input_hook(m_context, input);
  m_context.begin_frame(std::move(input));
  m_app->update(m_context, m_frame);
  m_context.end_frame(m_output);
  m_unpainted.append(std::move(m_output.textures_delta));

  std::vector<UserData> capture_requests;
  bool close = false;
  for (ViewportCommand& command : m_output.viewport_commands) {
    if (auto* screenshot = std::get_if<ScreenshotCommand>(&command)) {
      capture_requests.push_back(std::move(screenshot->user_data));
    } else if (std::holds_alternative<CloseCommand>(command)) {
      close = true;
    }
  }

  const auto [width, height] = m_window->inner_size_px();
  if (width > 0 && height > 0) {
    const bool capturing = !capture_requests.empty();
    (void)m_painter->paint_frame(viewport, m_output.pixels_per_point, m_app->clear_color(m_context.style().visuals),
                                 m_output.primitives, m_unpainted, std::move(capture_requests));
    m_unpainted.clear();
    // The read-back completes in a poll; its callback asks for the frame that hands it over.
    if (capturing && m_painter->device_state) (void)m_painter->device_state->device.poll(gpu::PollType::wait);
  }
  m_window->set_cursor_icon(m_output.cursor_icon);
  const ViewportId active[] = {viewport};
  m_painter->drop_inactive_viewports(active);
  if (close) m_window->request_close();
}

// ---- The loop ---------------------------------------------------------------------------------

bool NativeRun::frame_due() {
  // Both are taken, so one frame serves the input and the window's own wish together.
  const bool input = m_window->has_events();
  const bool wanted = m_window->take_frame_wanted();
  if (input || wanted) return true;
  const auto deadline = m_context.handle().schedule()->deadline();
  return deadline && *deadline <= RepaintSchedule::Clock::now();
}

void NativeRun::wait_for_work() {
  // A minimised window waits for messages alone; what was asked for in the meantime is drawn
  // when it comes back.
  std::optional<std::chrono::milliseconds> wait;
  if (!m_window->minimized()) wait = frame_wait(m_context.handle().schedule()->deadline(), RepaintSchedule::Clock::now());
  if (wait && wait->count() == 0) return;
  const HANDLE event = m_waker.event();
  const DWORD timeout = wait ? static_cast<DWORD>(wait->count()) : INFINITE;
  (void)MsgWaitForMultipleObjectsEx(1, &event, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void NativeRun::run_loop() {
  while (true) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) m_window->request_close();
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (m_window->close_requested()) break;
    if (!m_window->minimized() && frame_due()) {
      run_frame();
      continue;
    }
    wait_for_work();
  }
  m_app->on_exit();
}

} // namespace

// ---- run_native -------------------------------------------------------------------------------

std::expected<void, std::string> run_native(const std::string& app_name, NativeOptions options, AppCreator creator) {
  auto wake_event = std::make_shared<win::Handle>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!*wake_event) return std::unexpected("cannot make the event loop's wake-up event: " + win::last_os_error_text());
  NativeRun run(std::move(wake_event));
  if (auto started = run.start(app_name, std::move(options), std::move(creator)); !started) return started;
  run.run_loop();
  return {};
}

} // namespace gui
