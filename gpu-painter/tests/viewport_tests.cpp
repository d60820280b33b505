// Viewports on a real window under Wine, on each back end: resizes through the viewport targets,
// a minimised window and the surface error handler's two answers, a window without an area,
// multisampled and depth targets, and forgetting viewports.
#include "wine_support.hpp"

namespace {

using namespace painter_test;

const gui::ViewportId root = gui::ViewportId::root();

class Viewports : public PainterOnEachBackend {};

TEST_P(Viewports, AResizeRemakesTheTargetsAndTheCaptureTexture) {
  const std::vector primitives{quad({{0, 0}, {50, 50}}, gui::Color32::from_rgb(255, 0, 0))};
  auto image = capture(primitives, white_texture_delta());
  ASSERT_EQ(image.size, (std::array<std::size_t, 2>{540, 330}));
  const gpu::Texture before = painter->capture_state->capture_texture;

  // What the shell does for a resize event of non-zero size.
  window->resize(400, 300);
  painter->set_resizing_state(root, true);
  painter->handle_window_resize(root, 400, 300);
  const ViewportSurface* surface = painter->find_viewport_surface(root);
  ASSERT_NE(surface, nullptr);
  EXPECT_TRUE(surface->resizing);
  EXPECT_EQ(surface->width, 400u);
  EXPECT_EQ(surface->height, 300u);

  image = capture(primitives);
  ASSERT_EQ(image.size, (std::array<std::size_t, 2>{400, 300}));
  EXPECT_FALSE(painter->capture_state->capture_texture == before);
  EXPECT_EQ(painter->capture_state->padded_row_bytes, 1792u);
  EXPECT_TRUE(close_to(pixel_at(image, 49, 49), {255, 0, 0, 255}, 1));
  EXPECT_TRUE(close_to(pixel_at(image, 399, 299), stored(clear_color), 1));

  // The next event of another kind ends the resize; the flag changes nothing else.
  painter->set_resizing_state(root, false);
  EXPECT_FALSE(painter->find_viewport_surface(root)->resizing);
  image = capture(primitives);
  EXPECT_EQ(image.size, (std::array<std::size_t, 2>{400, 300}));
}

TEST_P(Viewports, SurfaceErrorsGoToTheHandlerWithEitherAnswer) {
  struct Calls {
    std::vector<SurfaceError> errors;
    SurfaceFailureAction answer = SurfaceFailureAction::skip_frame;
  };
  const auto calls = std::make_shared<Calls>();
  PainterConfig config = config_for(GetParam());
  config.surface_error_handler = std::make_shared<const std::function<SurfaceFailureAction(SurfaceError)>>(
      [calls](SurfaceError error) {
        calls->errors.push_back(error);
        return calls->answer;
      });
  make_painter(buffer_options(), std::move(config));
  const std::vector primitives{quad({{0, 0}, {50, 50}}, gui::Color32::from_rgb(255, 0, 0))};
  (void)capture(primitives, white_texture_delta());
  ASSERT_TRUE(calls->errors.empty());

  // Minimised: the shell passes no zero size to the painter, and frames go on being asked for.
  window->show(SW_MINIMIZE);
  for (const auto answer : {SurfaceFailureAction::reconfigure_surface, SurfaceFailureAction::skip_frame}) {
    calls->answer = answer;
    const float seconds = paint(primitives, {}, {user_data(9)});
    EXPECT_GE(seconds, 0.0f);
  }
  // A frame that is not painted still lets go of the textures it frees.
  gui::TexturesDelta free;
  free.free.push_back(white_texture);
  const std::size_t errors_before = calls->errors.size();
  (void)paint(primitives, free);
  if (calls->errors.size() > errors_before) {
    EXPECT_FALSE(painter->device_state->renderer->read()->textures.contains(white_texture));
  }
  window->show(SW_RESTORE);

  // Resized behind the painter's back: the stored size no longer fits the window.
  window->resize(300, 200);
  for (const auto answer : {SurfaceFailureAction::reconfigure_surface, SurfaceFailureAction::skip_frame}) {
    calls->answer = answer;
    (void)paint(primitives, {}, {user_data(9)});
  }
  EXPECT_FALSE(calls->errors.empty()) << "no acquisition failed";
  for (const auto error : calls->errors) EXPECT_NE(error, SurfaceError::timeout);

  // Then the resize event arrives and frames paint again. Requests of the frames that were not
  // painted never produce an event.
  painter->handle_window_resize(root, 300, 200);
  const auto image = capture(primitives, white_texture_delta());
  EXPECT_EQ(image.size, (std::array<std::size_t, 2>{300, 200}));
  EXPECT_TRUE(close_to(pixel_at(image, 10, 10), {255, 0, 0, 255}, 1));
  EXPECT_TRUE(screenshots().empty());
}

TEST_P(Viewports, AWindowWithoutAreaIsConfiguredOnItsFirstResize) {
  TestWindow second(200, 100, L"painter test, second window");
  const gui::ViewportId other{42};
  NativeWindow without_area = second.native();
  without_area.inner_size = [] { return std::array<std::uint32_t, 2>{0, 0}; };
  ASSERT_TRUE(painter->attach_window(other, without_area).has_value());
  ASSERT_EQ(painter->surfaces.size(), 2u);
  EXPECT_EQ(painter->surfaces.at(other).width, 0u);

  // Not configured, so not painted; its texture changes are kept for later frames.
  EXPECT_EQ(paint({}, white_texture_delta(), {user_data(1)}, 1.0f, other), 0.0f);
  EXPECT_TRUE(screenshots().empty());
  EXPECT_TRUE(painter->device_state->renderer->read()->textures.contains(white_texture));

  painter->handle_window_resize(other, 200, 100);
  const std::vector primitives{quad({{0, 0}, {20, 20}}, gui::Color32::from_rgb(0, 255, 0))};
  paint(primitives, {}, {user_data(2)}, 1.0f, other);
  const auto shots = screenshots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].viewport_id, other);
  EXPECT_EQ(shots[0].image->size, (std::array<std::size_t, 2>{200, 100}));
  EXPECT_TRUE(close_to(pixel_at(*shots[0].image, 5, 5), {0, 255, 0, 255}, 1));

  // The root window still paints at its own size, from the same capture resources.
  EXPECT_EQ(capture({}).size, (std::array<std::size_t, 2>{540, 330}));

  // Forgetting the other viewport leaves the root's surface alone.
  painter->drop_inactive_viewports(std::array{root});
  EXPECT_EQ(painter->surfaces.size(), 1u);
  EXPECT_TRUE(painter->surfaces.contains(root));
  painter->handle_window_resize(other, 200, 100);  // no record any more: nothing happens
  EXPECT_EQ(painter->surfaces.size(), 1u);
}

class DeepTargets : public PainterOnEachBackend {
protected:
  ShellBufferOptions buffer_options() const override {
    return {.transparent = false, .multisampling = 4, .depth_buffer = 24, .stencil_buffer = 8, .dithering = false};
  }
};

TEST_P(DeepTargets, MultisampledFramesResolveIntoTheFrame) {
  ASSERT_TRUE(painter->depth_views.contains(root));
  ASSERT_TRUE(painter->msaa_views.contains(root));
  EXPECT_EQ(painter->msaa_views.at(root).texture().sample_count(), 4u);
  EXPECT_EQ(painter->depth_views.at(root).texture().sample_count(), 4u);
  EXPECT_EQ(painter->depth_views.at(root).format(), gpu::TextureFormat::depth24_plus_stencil8);

  const std::vector primitives{quad({{100, 100}, {200, 200}}, gui::Color32::from_rgb(255, 0, 0))};
  const auto image = capture(primitives, white_texture_delta());
  EXPECT_TRUE(close_to(pixel_at(image, 150, 150), {255, 0, 0, 255}, 1)) << pixel_at(image, 150, 150);
  EXPECT_TRUE(close_to(pixel_at(image, 10, 10), stored(clear_color), 1)) << pixel_at(image, 10, 10);

  // Attaching with no window keeps the views; forgetting the viewport drops them.
  ASSERT_TRUE(painter->attach_window(root, std::nullopt).has_value());
  EXPECT_TRUE(painter->depth_views.contains(root));
  EXPECT_TRUE(painter->msaa_views.contains(root));
  painter->handle_window_resize(root, 100, 100);  // no record: nothing happens
  EXPECT_EQ(painter->msaa_views.at(root).width(), 540u);
  painter->drop_inactive_viewports({});
  EXPECT_TRUE(painter->depth_views.empty());
  EXPECT_TRUE(painter->msaa_views.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, Viewports, ::testing::ValuesIn(backend_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Backends, DeepTargets, ::testing::ValuesIn(backend_cases), case_name);

}  // namespace
