/*
 * Opens the setup window and connects it to the worker. The shell calls the creator once its GUI
 * context exists, and only then are the fonts, channels, worker thread and page made. States
 * travel from the worker to the page over one channel, and the checkbox value travels back as the
 * command over the other. Each side owns its ends of the channels and its own copy of the options.
 */
#include "tavirel-setup/src/window_start.hpp"

#include "platform/base/fatal.hpp"
#include "tavirel-setup/src/embedded_assets.hpp"
#include "tavirel-setup/src/modes.hpp"
#include "tavirel-setup/src/window_assets.hpp"
#include "tavirel-setup/src/windows.hpp"
#include "tavirel-setup/src/worker.hpp"

#include <exception>
#include <thread>

namespace setup {

gui::NativeOptions window_options() {
  gui::NativeOptions options;
  options.window = gui::WindowOptions{.title = window_title,
                                      .inner_size = gui::Vec2{540.0f, 330.0f},
                                      .resizable = false,
                                      .maximize_button = false,
                                      .icon = window_icon(assets::logo_png())};
  options.multisampling = 0;
  options.depth_buffer = 0;
  options.stencil_buffer = 0;
  options.dithering = true;
  options.transparent = false;
  // Exactly Direct3D 12 and GL, whatever the GPU layer's own back-end setting says; its other
  // settings stay in force.
  gpu_painter::GpuSetup gpu_setup = gpu_painter::gpu_setup_defaults();
  gpu_setup.backends = gpu::Backends::dx12 | gpu::Backends::gl;
  // Starts from the defaults and replaces only the GPU setup, so the other painter settings keep
  // their default values.
  gpu_painter::PainterConfig painter = gpu_painter::painter_config_defaults();
  painter.gpu_setup = std::move(gpu_setup);
  options.painter = std::move(painter);
  return options;
}

std::unique_ptr<SetupApp> create_app(gui::CreationContext& creation, SetupOptions options, std::string feed_url) {
  gui::Context& ctx = creation.context;
  // Set before the page draws, since setup_button lays out its text in bold_family().
  ctx.set_fonts(setup_font_definitions(ctx.default_font_definitions()));

  auto [state_tx, state_rx] = make_channel<SetupState>();
  auto [cmd_tx, cmd_rx] = make_channel<bool>();

  // The options are copied here because the page takes the original further down. The repaint
  // callback owns its handle instead of referring to ctx, as the detached thread may outlive this
  // call.
  WorkerInput input{.state_tx = std::move(state_tx),
                    .cmd_rx = std::move(cmd_rx),
                    .feed_url = std::move(feed_url),
                    .options = options,
                    .gui_context = [handle = ctx.handle()] { handle.request_repaint(); }};
  // The std::thread constructor throws when the system cannot create a thread. Without a worker
  // the page would stay in Checking for good, so this ends the program.
  try {
    std::thread(run_worker, std::move(input)).detach();
  } catch (const std::exception&) {
    base::fatal("the setup worker thread cannot be started");
  }

  // An undecodable logo is passed on as an empty optional and does not stop the window.
  auto logo = load_logo(ctx, assets::logo_png());
  return std::make_unique<SetupApp>(std::move(state_rx), std::move(cmd_tx), std::move(logo), std::move(options),
                                    [](const std::filesystem::path& install_dir,
                                       const std::function<void()>& close_window) {
                                      // Gives the page its way to launch the app; the open button
                                      // in draw_buttons goes through this.
                                      open_app(install_dir, close_window);
                                    });
}

// The shell's result, a closed window or one that could not be opened, ends the mode the same
// way: main returns and the process exits with 0.
void start_window(SetupOptions options, std::string feed_url) {
  // The lambda is mutable because it moves its captures out, so it can serve one call only: a
  // second would find the options and the URL already moved from.
  gui::AppCreator creator = [options = std::move(options), feed_url = std::move(feed_url)](
                                gui::CreationContext& creation) mutable
      -> std::expected<std::unique_ptr<gui::App>, std::string> {
    return create_app(creation, std::move(options), std::move(feed_url));
  };
  (void)gui::run_native(window_app_name, window_options(), std::move(creator));
}

} // namespace setup
