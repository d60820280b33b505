// The painter without a GPU: construction, attaching with no adapter to be had, the viewport
// operations before any device exists, and the descriptors a resize makes.
#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/window_surfaces.hpp"

#include <gtest/gtest.h>

namespace gpu_painter {
namespace {

// Starts from the defaults and replaces only the back-end mask, so a painter is built the normal
// way and fails only once attaching looks for an adapter.
PainterConfig config_without_backends() {
  PainterConfig config = painter_config_defaults();
  config.gpu_setup.backends = gpu::Backends::vulkan | gpu::Backends::metal;  // offer nothing anywhere
  return config;
}

// Each painter gets a repaint schedule of its own and no window, so tests share no state and a
// device could only come from a later attach_window.
GpuPainter make_painter(const ShellBufferOptions& options = {}) {
  return GpuPainter(gui::ContextHandle(std::make_shared<gui::RepaintSchedule>()), config_without_backends(), options);
}

// Only the address is used, as a non-null window handle; at namespace scope it outlives the
// windows that point to it.
int some_window = 0;
// The lambda copies width and height, so inner_size stays valid after this function returns.
NativeWindow fake_window(std::uint32_t width, std::uint32_t height) {
  return {.handle = &some_window, .inner_size = [=] { return std::array<std::uint32_t, 2>{width, height}; }};
}

// Checks how shell options become render options, and that construction alone makes the instance
// but no device, capture state, surfaces or views.
TEST(PainterConstruction, RenderOptionsFromTheShell) {
  // An unset transparent ends up as false, and leaving out the depth and stencil bits gives no
  // depth format.
  const GpuPainter plain = make_painter({.transparent = std::nullopt, .multisampling = 0, .dithering = true});
  EXPECT_FALSE(plain.render_options.depth_format.has_value());
  EXPECT_EQ(plain.render_options.msaa_samples, 0u);  // stays 0, no clamping here
  EXPECT_TRUE(plain.render_options.dithering);
  EXPECT_FALSE(plain.render_options.predictable_texture_filtering);
  EXPECT_FALSE(plain.transparent_window);
  EXPECT_FALSE(plain.device_state.has_value());
  EXPECT_FALSE(plain.capture_state.has_value());
  EXPECT_TRUE(plain.surfaces.empty() && plain.depth_views.empty() && plain.msaa_views.empty());
  EXPECT_TRUE(plain.instance);

  const GpuPainter deep = make_painter(
      {.transparent = true, .multisampling = 4, .depth_buffer = 24, .stencil_buffer = 8, .dithering = false});
  EXPECT_EQ(deep.render_options.depth_format, gpu::TextureFormat::depth24_plus_stencil8);
  EXPECT_EQ(deep.render_options.msaa_samples, 4u);
  EXPECT_FALSE(deep.render_options.dithering);
  EXPECT_TRUE(deep.transparent_window);
  // Both bit counts choose the format: 24 and 8 gave depth24_plus_stencil8 above, while 24 and 4
  // match nothing and leave it empty.
  EXPECT_FALSE(make_painter({.depth_buffer = 24, .stencil_buffer = 4}).render_options.depth_format.has_value());
}

// A failed attach must not leave a surface record or a device, since later calls would take the
// viewport for a usable one.
TEST(PainterWithoutAdapter, AttachFailsAndLeavesNothingBehind) {
  GpuPainter painter = make_painter();
  EXPECT_FALSE(painter.texture_side_limit().has_value());
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second attach asks again
    const auto attached = painter.attach_window(gui::ViewportId::root(), fake_window(540, 330));
    // This has to be an ASSERT, because error() may only be read when the result holds no value.
    ASSERT_FALSE(attached.has_value());
    EXPECT_EQ(attached.error(), PainterError::no_adapter);
    EXPECT_TRUE(painter.surfaces.empty());
    EXPECT_FALSE(painter.device_state.has_value());
  }
  EXPECT_FALSE(painter.texture_side_limit().has_value());

  // With no handle the error is surface_creation_failed although no adapter exists either, so the
  // surface step is reached before the adapter search.
  const auto no_handle = painter.attach_window(gui::ViewportId::root(), NativeWindow{});
  ASSERT_FALSE(no_handle.has_value());
  EXPECT_EQ(no_handle.error(), PainterError::surface_creation_failed);
  // Attaching no window needs neither surface nor adapter, so it succeeds even here.
  EXPECT_TRUE(painter.attach_window(gui::ViewportId::root(), std::nullopt).has_value());
}

TEST(PainterWithoutAdapter, FramesAndViewportCallsDoNothing) {
  GpuPainter painter = make_painter();
  gui::TexturesDelta delta;
  delta.set.push_back({{gui::TextureKind::managed, 0}, {.image = gui::ColorImage::filled(1, 1, {}), .options = {}}});
  // The frame carries a texture upload and a screenshot request, yet without a surface for the
  // root it returns 0 seconds.
  EXPECT_EQ(painter.paint_frame(gui::ViewportId::root(), 1.0f, {0, 0, 0, 1}, {}, delta, {gui::UserData{}}), 0.0f);
  // These three calls pass by returning normally; the lookup after them shows that a resize does
  // not create a record for an unknown viewport.
  painter.handle_window_resize(gui::ViewportId::root(), 100, 100);
  painter.set_resizing_state(gui::ViewportId::root(), true);
  painter.drop_inactive_viewports({});
  EXPECT_EQ(painter.find_viewport_surface(gui::ViewportId::root()), nullptr);
  std::vector<gui::Event> events;
  painter.take_screen_captures(events);
  // The request handed to paint_frame above is dropped with its frame and never turns into an
  // event.
  EXPECT_TRUE(events.empty());
}

TEST(SurfaceConfiguration, FromTheRecordAndTheConfig) {
  // An empty surface is enough, because the expected values come from the record's size and alpha
  // mode, the format argument and the config.
  const ViewportSurface record{.surface = {}, .width = 540, .height = 330,
                               .alpha_mode = gpu::CompositeAlphaMode::postmultiplied, .resizing = false};
  PainterConfig config = painter_config_defaults();
  auto made = surface_configuration_for(record, gpu::TextureFormat::bgra8_unorm, config);
  EXPECT_EQ(made.usage, gpu::TextureUsage::render_attachment);
  EXPECT_EQ(made.format, gpu::TextureFormat::bgra8_unorm);
  EXPECT_EQ(made.view_formats, std::vector<gpu::TextureFormat>{gpu::TextureFormat::bgra8_unorm});
  EXPECT_EQ(made.width, 540u);
  EXPECT_EQ(made.height, 330u);
  EXPECT_EQ(made.present_mode, gpu::PresentMode::auto_vsync);
  EXPECT_EQ(made.alpha_mode, gpu::CompositeAlphaMode::postmultiplied);
  EXPECT_EQ(made.desired_maximum_frame_latency, 2u);

  // Overrides the two settings that gave a latency of 2 and auto_vsync above, to show that the
  // config decides them.
  config.max_frame_latency = 1;
  config.present_mode = gpu::PresentMode::immediate;
  made = surface_configuration_for(record, gpu::TextureFormat::rgba8_unorm, config);
  EXPECT_EQ(made.desired_maximum_frame_latency, 1u);
  EXPECT_EQ(made.present_mode, gpu::PresentMode::immediate);
}

TEST(ViewportTargets, DepthAndMultisampledTextures) {
  struct Case {
    std::uint32_t msaa;
    std::uint32_t depth_samples;
  };
  // A texture needs at least one sample, so msaa_samples of 0 becomes 1 here although the render
  // options keep the 0; 1 and 4 pass through unchanged.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{4, 4}}) {
    const RenderOptions options{.depth_format = gpu::TextureFormat::depth32_float, .msaa_samples = c.msaa};
    const auto depth = depth_texture_descriptor(540, 330, options);
    EXPECT_EQ(depth.label, "ui_depth_texture");
    EXPECT_EQ(depth.size, (gpu::Extent3D{540, 330, 1}));
    EXPECT_EQ(depth.sample_count, c.depth_samples) << c.msaa;
    EXPECT_EQ(depth.mip_level_count, 1u);
    EXPECT_EQ(depth.format, gpu::TextureFormat::depth32_float);
    // The depth texture can also be bound for sampling, while the multisampled colour texture
    // below is a render attachment only.
    EXPECT_EQ(depth.usage, gpu::TextureUsage::render_attachment | gpu::TextureUsage::texture_binding);
    EXPECT_EQ(depth.view_formats, std::vector<gpu::TextureFormat>{gpu::TextureFormat::depth32_float});
  }
  const RenderOptions options{.msaa_samples = 4};
  const auto msaa = msaa_texture_descriptor(540, 330, gpu::TextureFormat::rgba8_unorm, options);
  EXPECT_EQ(msaa.label, "ui_msaa_texture");
  EXPECT_EQ(msaa.sample_count, 4u);
  EXPECT_EQ(msaa.format, gpu::TextureFormat::rgba8_unorm);
  EXPECT_EQ(msaa.usage, gpu::TextureUsage::render_attachment);
  EXPECT_EQ(msaa.view_formats, std::vector<gpu::TextureFormat>{gpu::TextureFormat::rgba8_unorm});
}

}  // namespace
}  // namespace gpu_painter
