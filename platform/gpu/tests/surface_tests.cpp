// Window surfaces on each back end: capabilities, a cleared frame read back, presenting, and the
// acquisition statuses that resizing and minimising produce.
#include "platform/gpu/tests/support.hpp"

namespace {

using namespace gpu_test;
using gpu::SurfaceTextureStatus;
using gpu::TextureFormat;
using gpu::TextureUsage;

// Each test body runs once per back end, after SetUp has opened `gpu` or skipped the case. The
// tests share one path: make_surface, configure with configuration(), get_current_texture, clear,
// present.
class Surfaces : public OnEachBackend {
protected:
  gpu::Surface make_surface(const TestWindow& window) {
    auto surface = gpu.instance.create_surface(window.handle());
    EXPECT_TRUE(surface.has_value());
    // EXPECT lets the function go on after a failure, so a refused surface comes back as a default
    // handle.
    return surface ? *surface : gpu::Surface{};
  }
  // A configuration at the window's client size, which is what the window manager made of the
  // size the test asked for.
  gpu::SurfaceConfiguration configuration(const gpu::Surface& surface, const TestWindow& window) {
    const auto size = window.client_size();
    const auto width = static_cast<std::uint32_t>(size.cx), height = static_cast<std::uint32_t>(size.cy);
    const auto caps = surface.capabilities(gpu.adapter);
    EXPECT_FALSE(caps.formats.empty());
    // The format the painter would choose: the first plain 8-bit one.
    auto format = caps.formats.front();
    // The list's own order decides: with bgra8_unorm_srgb, rgba8_unorm, bgra8_unorm the result is
    // rgba8_unorm. If neither plain format is listed, the first entry stays.
    for (const auto f : caps.formats)
      if (f == TextureFormat::rgba8_unorm || f == TextureFormat::bgra8_unorm) {
        format = f;
        break;
      }
    // copy_src is there for read_texture, which copies out of the surface's texture; clear() needs
    // only render_attachment.
    return {.usage = TextureUsage::render_attachment | TextureUsage::copy_src,
            .format = format,
            .view_formats = {format},
            .width = width,
            .height = height};
  }
  // Draws nothing: the pass's clear load op alone fills the texture, so no pipeline or shader is
  // needed.
  void clear(const gpu::Texture& texture, gpu::Color color) {
    auto encoder = gpu.device.create_command_encoder({.label = "encoder"});
    const gpu::RenderPassColorAttachment attachment{.view = texture.create_view(), .load_op = gpu::LoadOp::clear, .clear_value = color};
    auto pass = encoder.begin_render_pass({.label = "clear", .color_attachments = {&attachment, 1}});
    pass.end();
    gpu.queue.submit(encoder.finish());
  }
};

TEST_P(Surfaces, CapabilitiesComeInAStableOrder) {
  TestWindow window(64, 48);
  const auto surface = make_surface(window);
  const auto first = surface.capabilities(gpu.adapter);
  const auto second = surface.capabilities(gpu.adapter);
  // Vector equality also compares positions, so the same entries in another order fail.
  EXPECT_EQ(first.formats, second.formats);
  EXPECT_EQ(first.present_modes, second.present_modes);
  EXPECT_EQ(first.alpha_modes, second.alpha_modes);
  // Both automatic present modes fall back to fifo in the end, so it has to be on offer.
  EXPECT_TRUE(std::ranges::find(first.present_modes, gpu::PresentMode::fifo) != first.present_modes.end());
  EXPECT_FALSE(first.alpha_modes.empty());
  EXPECT_TRUE(gpu::contains(first.usages, TextureUsage::render_attachment));
}

TEST_P(Surfaces, AClearedFrameReadsBackAndPresents) {
  TestWindow window(80, 50);
  const auto surface = make_surface(window);
  const auto config = configuration(surface, window);
  surface.configure(gpu.device, config);
  for (int frame = 0; frame < 3; ++frame) {
    auto current = surface.get_current_texture();
    ASSERT_EQ(current.status, SurfaceTextureStatus::success) << "frame " << frame;
    ASSERT_TRUE(current.texture);
    EXPECT_EQ(current.texture.width(), config.width);
    EXPECT_EQ(current.texture.height(), config.height);
    EXPECT_EQ(current.texture.format(), config.format);
    // Only the third frame has red, so a read-back that still shows an earlier frame's content
    // fails.
    const double red = frame == 2 ? 1.0 : 0.0;
    clear(current.texture, {red, 0.5, 0.25, 1.0});
    // The read-back has to come before present(), which gives the acquired texture up.
    const auto pixels = read_texture(gpu, current.texture);
    const std::uint32_t w = config.width, h = config.height;
    // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75; close_to's tolerance of 1 accepts either
    // rounding of the half.
    Rgba expected{frame == 2 ? 255 : 0, 128, 64, 255};
    // pixel_at returns bytes in memory order, and bgra8 stores blue first: frame 2 then expects
    // 64, 128, 255, 255.
    if (config.format == TextureFormat::bgra8_unorm) std::swap(expected.r, expected.b);
    // The four corners and the centre show that the clear covered the whole texture and that row
    // padding was removed properly. The explicit first pair sets the element type for the plain
    // braces after it.
    for (const auto& [x, y] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}})
      EXPECT_TRUE(close_to(pixel_at(pixels, w, x, y), expected)) << pixel_at(pixels, w, x, y) << " at " << x << ", " << y;
    surface.present();
  }
}

TEST_P(Surfaces, AResizeMakesTheSurfaceOutdatedUntilConfiguredAgain) {
  TestWindow window(64, 48);
  const auto surface = make_surface(window);
  surface.configure(gpu.device, configuration(surface, window));
  auto current = surface.get_current_texture();
  ASSERT_EQ(current.status, SurfaceTextureStatus::success);
  clear(current.texture, {0, 0, 0, 1});
  surface.present();

  window.resize(100, 70);
  current = surface.get_current_texture();
  EXPECT_TRUE(current.status == SurfaceTextureStatus::outdated || current.status == SurfaceTextureStatus::suboptimal)
      << "status " << std::to_underlying(current.status);
  // A suboptimal acquisition still hands out a texture, so it is presented to leave no frame
  // outstanding when the surface is configured again.
  if (current.status == SurfaceTextureStatus::suboptimal) surface.present();
  // Reads as an implication: an outdated status must come without a texture.
  EXPECT_TRUE(current.status != SurfaceTextureStatus::outdated || !current.texture);

  surface.configure(gpu.device, configuration(surface, window));
  current = surface.get_current_texture();
  ASSERT_EQ(current.status, SurfaceTextureStatus::success);
  // Compared with the window's real client size, not with 100, because the window manager may
  // settle on another width.
  EXPECT_EQ(current.texture.width(), static_cast<std::uint32_t>(window.client_size().cx));
  clear(current.texture, {0, 1, 0, 1});
  surface.present();
}

// No particular status is demanded while minimised, only that success and suboptimal can be drawn
// and presented and that other statuses carry no texture.
TEST_P(Surfaces, AMinimisedWindowGivesAStatusNotACrash) {
  TestWindow window(64, 48);
  const auto surface = make_surface(window);
  surface.configure(gpu.device, configuration(surface, window));
  window.show(SW_MINIMIZE);
  for (int frame = 0; frame < 3; ++frame) {
    const auto current = surface.get_current_texture();
    if (current.status == SurfaceTextureStatus::success || current.status == SurfaceTextureStatus::suboptimal) {
      clear(current.texture, {0, 0, 1, 1});
      surface.present();
    } else {
      EXPECT_FALSE(current.texture);
    }
  }
  // Restoring comes before configuration(), which reads the client size; a minimised window has an
  // empty client area.
  window.show(SW_RESTORE);
  surface.configure(gpu.device, configuration(surface, window));
  const auto current = surface.get_current_texture();
  ASSERT_EQ(current.status, SurfaceTextureStatus::success);
  clear(current.texture, {0, 0, 1, 1});
  surface.present();
}

TEST_P(Surfaces, ADestroyedWindowIsLost) {
  // Held by pointer so that the window can be destroyed in mid-test while the surface lives on.
  auto window = std::make_unique<TestWindow>(64, 48);
  const auto surface = make_surface(*window);
  surface.configure(gpu.device, configuration(surface, *window));
  window.reset();
  const auto current = surface.get_current_texture();
  // Any status but success passes here; the texture check below also rules out a suboptimal frame.
  EXPECT_NE(current.status, SurfaceTextureStatus::success);
  EXPECT_FALSE(current.texture);
}

// Makes one instance per row of backend_cases, with case_name supplying the suffix, such as
// "/dx12" or "/gl".
INSTANTIATE_TEST_SUITE_P(Backends, Surfaces, ::testing::ValuesIn(backend_cases), case_name);

}  // namespace
