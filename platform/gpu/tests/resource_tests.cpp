// Adapters, devices, buffers, mapping and texture writes on each back end, read back through
// the layer itself: nothing here needs a shader.
#include "platform/gpu/environment.hpp"
#include "platform/gpu/front.hpp"
#include "platform/gpu/tests/support.hpp"

#include <memory>
#include <numeric>

namespace {

using namespace gpu_test;
using gpu::BufferUsage;
using gpu::TextureFormat;
using gpu::TextureUsage;

// Back ends left out of the build are passed over, so the test demands an adapter only from those
// that are in it.
TEST(Adapters, EachBuiltBackendOffersOneWithItsKindAndName) {
  const auto instance = gpu::create_instance({.backends = gpu::Backends::all});
  const auto adapters = instance.enumerate_adapters();
  for (const auto& backend : backend_cases) {
    if (!backend_built(backend.type)) continue;
    const auto found = std::ranges::find_if(adapters, [&](const gpu::Adapter& a) { return a.info().backend == backend.type; });
    // Has to stop the test on failure, since the lines below dereference the iterator.
    ASSERT_NE(found, adapters.end()) << backend.name;
    EXPECT_FALSE(found->info().name.empty()) << backend.name;
    EXPECT_GE(found->limits().max_texture_dimension_2d, 8192u) << backend.name;
  }
  // The GL adapter under Wine is Mesa's llvmpipe: a CPU.
  for (const auto& adapter : adapters) {
    if (adapter.info().backend == gpu::BackendType::gl && adapter.info().name.find("llvmpipe") != std::string::npos) {
      EXPECT_EQ(adapter.info().device_type, gpu::DeviceType::cpu);
    }
  }
}

// Works out the expected choice separately, by running order_by_preference over the adapters that
// can build shaders, and holds request_adapter to it. The choice must be the same with and without
// a compatible surface.
TEST(Adapters, RequestsFollowThePowerPreference) {
  TestWindow window(64, 48);
  const auto instance = gpu::create_instance({.backends = gpu::Backends::dx12 | gpu::Backends::gl});
  const auto surface = instance.create_surface(window.handle());
  ASSERT_TRUE(surface.has_value());
  // Requests pass over adapters whose shader compiler cannot build translated shaders.
  std::vector<gpu::Adapter> adapters;
  for (const auto& adapter : instance.enumerate_adapters())
    if (gpu::detail::object_of<gpu::detail::AdapterBase>(adapter).shader_refusal.empty()) adapters.push_back(adapter);
  ASSERT_FALSE(adapters.empty());
  std::vector<gpu::DeviceType> types;
  // Filled in the same order as adapters, because the order computed below consists of positions
  // valid for both lists.
  for (const auto& adapter : adapters) types.push_back(adapter.info().device_type);
  for (const auto preference : {gpu::PowerPreference::none, gpu::PowerPreference::low_power, gpu::PowerPreference::high_performance}) {
    const auto order = gpu::detail::order_by_preference(types, preference);
    for (const bool with_surface : {false, true}) {
      gpu::RequestAdapterOptions options{.power_preference = preference};
      if (with_surface) options.compatible_surface = *surface;
      const auto chosen = instance.request_adapter(options);
      ASSERT_TRUE(chosen.has_value()) << chosen.error();
      // Compares handles from an enumeration with one from a request, so the two must compare
      // equal when they stand for the same adapter.
      EXPECT_EQ(*chosen, adapters[order.front()]) << "preference " << std::to_underlying(preference);
    }
  }
  // The layer lists Direct3D 12 before GL.
  const auto listed = instance.enumerate_adapters();
  // The order can only be checked when both back ends gave one adapter each; with any other number
  // the check is passed over.
  if (listed.size() == 2) {
    EXPECT_EQ(listed[0].info().backend, gpu::BackendType::dx12);
    EXPECT_EQ(listed[1].info().backend, gpu::BackendType::gl);
  }
}

TEST(Adapters, MaskAndSettingsSelectBackends) {
  EXPECT_TRUE(gpu::create_instance({.backends = gpu::Backends::none}).enumerate_adapters().empty());
  // These back ends offer no adapters, and naming them must give an empty list and not an error.
  EXPECT_TRUE(gpu::create_instance({.backends = gpu::Backends::vulkan | gpu::Backends::metal | gpu::Backends::browser_webgpu})
                  .enumerate_adapters()
                  .empty());
  const auto gl_only = gpu::create_instance({.backends = gpu::Backends::gl}).enumerate_adapters();
  for (const auto& adapter : gl_only) EXPECT_EQ(adapter.info().backend, gpu::BackendType::gl);
  // The variable belongs to the whole process, so it is removed again as soon as the settings have
  // been read, before any check. The spaces and capitals also exercise the tolerant matching
  // through the real environment.
  SetEnvironmentVariableW(L"TAVIREL_GPU_BACKENDS", L" GL ");
  const auto settings = gpu::read_environment_settings();
  SetEnvironmentVariableW(L"TAVIREL_GPU_BACKENDS", nullptr);
  EXPECT_EQ(settings.backends, gpu::Backends::gl);
}

TEST_P(OnEachBackend, DeviceRequestAboveTheAdaptersLimitsFails) {
  auto limits = gpu.device.limits();
  // One more than the adapter's own maximum is the smallest request that must fail. The failure
  // comes back as an error value, unlike the misuse cases at the end, which end the process, and
  // its text has to name both the limit and the device label.
  limits.max_texture_dimension_2d = gpu.adapter.limits().max_texture_dimension_2d + 1;
  const auto refused = gpu.adapter.request_device({.label = "too big", .required_limits = limits});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("max_texture_dimension_2d"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("'too big'"), std::string::npos) << refused.error();
  // Within the limits the same adapter makes a second device.
  EXPECT_TRUE(gpu.adapter.request_device({.required_limits = gpu.device.limits()}).has_value());
}

// The default limits ask for storage buffers, which the WebGL2 set puts at 0 per shader stage, so
// a GL adapter refuses them. Callers have to start from downlevel_webgl2_limits for that back end.
TEST_P(OnEachBackend, GlDevicesStartFromTheWebGl2Limits) {
  if (GetParam().type != gpu::BackendType::gl) GTEST_SKIP() << "GL only";
  auto limits = gpu::default_limits();
  const auto refused = gpu.adapter.request_device({.required_limits = limits});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("storage"), std::string::npos) << refused.error();
}

TEST_P(OnEachBackend, WholeAndPartialTextureWritesReadBack) {
  constexpr std::uint32_t width = 37, height = 11;  // rows of 148 bytes, padded to 256 on read-back
  const auto texture = gpu.device.create_texture({.label = "written",
                                                  .size = {width, height, 1},
                                                  .format = TextureFormat::rgba8_unorm,
                                                  .usage = TextureUsage::copy_dst | TextureUsage::copy_src | TextureUsage::texture_binding});
  std::vector<std::uint8_t> whole(width * height * 4);
  // As 7 is odd, the byte values run through all 256 before repeating, so a row or texel that
  // lands in the wrong place shows up as a mismatch.
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i * 7 + 3);
  gpu.queue.write_texture({.texture = texture}, std::as_bytes(std::span(whole)), {.bytes_per_row = width * 4}, {width, height, 1});

  // A 5 x 3 patch at (30, 6), given with a source pitch wider than its rows and an offset.
  constexpr std::uint32_t px = 30, py = 6, pw = 5, ph = 3, pitch = 40, offset = 8;
  // 8 + 40 * 3 = 128 bytes, of which each row uses 20. The filler 0xEE is 238, while patch values
  // run from 200 to 223, so reading from the gaps or ignoring the offset is noticed. Row 1 starts
  // at byte 8 + 40 = 48 with the value 210.
  std::vector<std::uint8_t> patch(offset + pitch * ph, 0xEE);
  for (std::uint32_t y = 0; y < ph; ++y)
    for (std::uint32_t x = 0; x < pw * 4; ++x) patch[offset + y * pitch + x] = static_cast<std::uint8_t>(200 + y * 10 + x % 4);
  // Covers columns 30 to 34 and rows 6 to 8, which leaves untouched texels on every side, so a
  // write that spills over in any direction is caught.
  gpu.queue.write_texture({.texture = texture, .origin = {px, py, 0}}, std::as_bytes(std::span(patch)),
                          {.offset = offset, .bytes_per_row = pitch}, {pw, ph, 1});

  // The rows come back without their padding, so the loops index by width and not by the 256-byte
  // pitch.
  const auto pixels = read_texture(gpu, texture);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool patched = x >= px && x < px + pw && y >= py && y < py + ph;
      for (std::uint32_t c = 0; c < 4; ++c) {
        // For texel (31, 7), channel 2, the expected value is 200 + 1 * 10 + 2 = 212; outside the
        // patch the first write must still stand.
        const auto expected = patched ? static_cast<std::uint8_t>(200 + (y - py) * 10 + c) : whole[(y * width + x) * 4 + c];
        ASSERT_EQ(pixels[(y * width + x) * 4 + c], expected) << "texel (" << x << ", " << y << ") channel " << c;
      }
    }
  }
}

// Texture writes and read-backs move raw bytes, whatever the channel order of the format. If only
// one of the two directions swapped red and blue, 1, 2, 3, 4 would come back as 3, 2, 1, 4.
TEST_P(OnEachBackend, BgraTexturesKeepTheirByteOrder) {
  const auto texture = gpu.device.create_texture({.size = {2, 1, 1},
                                                  .format = TextureFormat::bgra8_unorm,
                                                  .usage = TextureUsage::copy_dst | TextureUsage::copy_src});
  const std::uint8_t texels[] = {1, 2, 3, 4, 250, 240, 230, 220};
  gpu.queue.write_texture({.texture = texture}, std::as_bytes(std::span(texels)), {.bytes_per_row = 8}, {2, 1, 1});
  const auto pixels = read_texture(gpu, texture);
  EXPECT_EQ(std::vector<std::uint8_t>(std::begin(texels), std::end(texels)), pixels);
}

TEST_P(OnEachBackend, BufferWritesMappedCreationAndStagingReachTheBuffer) {
  // Each way into a buffer, then a copy through a texture-free path: map the copy destination.
  const auto uniform = gpu.device.create_buffer(
      {.label = "locals", .size = 24, .usage = BufferUsage::uniform | BufferUsage::copy_dst, .mapped_at_creation = true});
  EXPECT_EQ(uniform.map_state(), gpu::BufferMapState::mapped);
  auto range = uniform.get_mapped_range();
  ASSERT_EQ(range.size(), 24u);
  std::iota(reinterpret_cast<std::uint8_t*>(range.data()), reinterpret_cast<std::uint8_t*>(range.data()) + 24, std::uint8_t{1});
  uniform.unmap();
  EXPECT_EQ(uniform.map_state(), gpu::BufferMapState::unmapped);

  const auto vertices = gpu.device.create_buffer({.label = "vertices", .size = 64, .usage = BufferUsage::vertex | BufferUsage::copy_dst});
  const std::uint32_t words[4] = {10, 20, 30, 40};
  // Writes bytes 16 to 31; the staging area below takes 32 to 47 and the later pair 0 to 15, so
  // none of the writes overlap.
  gpu.queue.write_buffer(vertices, 16, std::as_bytes(std::span(words)));
  {
    // This area ends with its block, while the two below are given back by calling release().
    auto staging = gpu.queue.write_buffer_with(vertices, 32, 16);
    ASSERT_TRUE(staging.has_value());
    ASSERT_EQ(staging->data().size(), 16u);
    std::memset(staging->data().data(), 0x5A, 16);
  }
  // A second staging area while a first is out.
  auto first = gpu.queue.write_buffer_with(vertices, 0, 8);
  auto second = gpu.queue.write_buffer_with(vertices, 8, 8);
  ASSERT_TRUE(first && second);
  // Two areas that are out together must not share memory, or the second fill would overwrite the
  // first.
  EXPECT_NE(first->data().data(), second->data().data());
  std::memset(first->data().data(), 1, 8);
  std::memset(second->data().data(), 2, 8);
  // Given back in the opposite order to their creation, so the staging memory cannot rely on first
  // in, first out.
  second->release();
  first->release();
  // An empty submission is allowed. The waiting poll then has to report that no work is left.
  gpu.queue.submit(std::span<gpu::CommandBuffer>{});
  EXPECT_TRUE(gpu.device.poll(gpu::PollType::wait));
}

// The callback writes to locals by reference, so they have to outlive each poll that may run it. A
// mapping goes from pending to mapped during poll, never inside map_async, so callers can rely on
// the callback not running before map_async returns.
TEST_P(OnEachBackend, MapCallbacksRunOnALaterPollAndNeverTwice) {
  const auto buffer = gpu.device.create_buffer({.size = 256, .usage = BufferUsage::map_read | BufferUsage::copy_dst});
  int runs = 0;
  std::optional<gpu::MapAsyncStatus> status;
  buffer.map_async(gpu::MapMode::read, 0, 256, [&](gpu::MapAsyncStatus s) {
    ++runs;
    status = s;
  });
  EXPECT_EQ(runs, 0) << "map_async itself must not run the callback";
  EXPECT_EQ(buffer.map_state(), gpu::BufferMapState::pending);
  gpu.device.poll(gpu::PollType::wait);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(status, gpu::MapAsyncStatus::success);
  EXPECT_EQ(buffer.map_state(), gpu::BufferMapState::mapped);
  EXPECT_EQ(buffer.get_const_mapped_range().size(), 256u);
  // A finished mapping must not be reported again by later polls.
  gpu.device.poll(gpu::PollType::wait);
  EXPECT_EQ(runs, 1);
  buffer.unmap();

  // Unmapping before the mapping completes aborts it.
  buffer.map_async(gpu::MapMode::read, 0, 256, [&](gpu::MapAsyncStatus s) { status = s; });
  buffer.unmap();
  gpu.device.poll(gpu::PollType::wait);
  EXPECT_EQ(status, gpu::MapAsyncStatus::aborted);
  EXPECT_EQ(buffer.map_state(), gpu::BufferMapState::unmapped);
}

TEST_P(OnEachBackend, AnUnrunCallbackReleasesWhatItHolds) {
  auto held = std::make_shared<int>(7);
  // Watches the shared value without keeping it alive. The callback takes the only strong
  // reference by move, so the value lives exactly as long as the callback does.
  std::weak_ptr<int> watch = held;
  bool ran = false;
  {
    auto buffer = gpu.device.create_buffer({.size = 64, .usage = BufferUsage::map_read | BufferUsage::copy_dst});
    buffer.map_async(gpu::MapMode::read, 0, 64, [held = std::move(held), &ran](gpu::MapAsyncStatus) { ran = true; });
  }
  // The buffer handle is gone, yet the pending mapping still holds the callback.
  EXPECT_FALSE(watch.expired());
  // Replaces all the fixture's handles at once; no poll happens here, so the callback must be
  // destroyed without being run.
  gpu = {};  // the device goes with its last handle, the pending mapping with it
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST_P(OnEachBackend, MapCallbacksWaitForTheWorkBeforeThem) {
  // The copy's mapping must not complete before the copy: its bytes are there when it runs.
  const auto texture = gpu.device.create_texture(
      {.size = {4, 4, 1}, .format = TextureFormat::rgba8_unorm, .usage = TextureUsage::copy_dst | TextureUsage::copy_src});
  std::vector<std::uint8_t> texels(64, 0x42);
  gpu.queue.write_texture({.texture = texture}, std::as_bytes(std::span(texels)), {.bytes_per_row = 16}, {4, 4, 1});
  // Each row holds 16 bytes but takes 256 in the buffer, the pitch given to the copy, so four rows
  // need 1024 bytes.
  const auto buffer = gpu.device.create_buffer({.size = 256 * 4, .usage = BufferUsage::map_read | BufferUsage::copy_dst});
  auto encoder = gpu.device.create_command_encoder();
  encoder.copy_texture_to_buffer({.texture = texture}, {.layout = {.bytes_per_row = 256}, .buffer = buffer}, {4, 4, 1});
  gpu.queue.submit(encoder.finish());
  std::uint8_t seen = 0;
  buffer.map_async(gpu::MapMode::read, 0, gpu::whole_size, [&](gpu::MapAsyncStatus s) {
    ASSERT_EQ(s, gpu::MapAsyncStatus::success);
    // 3 * 256 + 15 = 783 is the last byte of the last row, the end of the copied data.
    seen = std::to_integer<std::uint8_t>(buffer.get_const_mapped_range()[3 * 256 + 15]);
  });
  while (!gpu.device.poll()) Sleep(1);
  // poll without an argument does not block and returns true once the work is done. One more call
  // lets a callback that is still due run before the check.
  gpu.device.poll();
  EXPECT_EQ(seen, 0x42);
}

TEST_P(OnEachBackend, MisuseEndsTheProcessWithOneMessage) {
  // In this style each death check starts the test program afresh and runs this test again up to
  // the statement, which avoids forking a process that may have driver threads. The parent's
  // device is untouched, so the next check can use it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto buffer = gpu.device.create_buffer({.label = "small", .size = 16, .usage = BufferUsage::copy_dst | BufferUsage::vertex});
  const std::uint32_t word = 1;
  // The buffer ends at byte 16, so a 4-byte write at 16 would reach 20. The expected text has to
  // name both the device's queue and the buffer label.
  EXPECT_DEATH(gpu.queue.write_buffer(buffer, 16, std::as_bytes(std::span(&word, 1))),
               "gpu validation error: queue of device 'test device': buffer 'small': a write reaching past the end");
  // 9000 has to stay above the test device's 2D limit for this check to mean anything.
  EXPECT_DEATH(gpu.device.create_texture({.label = "huge", .size = {9000, 4, 1}, .format = TextureFormat::rgba8_unorm,
                                          .usage = TextureUsage::copy_dst}),
               "gpu validation error: texture 'huge': larger than max_texture_dimension_2d");
  // The pattern stops after "1:", so the wording of the parser's own message can change without
  // breaking the test.
  EXPECT_DEATH(gpu.device.create_shader_module({.label = "broken", .wgsl = "fn main( {}"}),
               "gpu validation error: shader module 'broken': 1:");
}

// Runs each TEST_P above once for every entry of backend_cases, with case_name supplying the
// suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Backends, OnEachBackend, ::testing::ValuesIn(backend_cases), case_name);

}  // namespace
