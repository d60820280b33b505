// The front end over an in-memory back end (tests/fake_backend.hpp), on the host with the
// sanitizers: mapping and its callbacks, queue writes and staging, command recording, surfaces,
// the pipelines' checks against the WGSL, the fatal validation messages, and warm frames that
// allocate nothing.
#include "platform/gpu/tests/fake_backend.hpp"
#include "platform/gpu/wgsl/painter_shaders.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
// Counts calls to the replaced operator new below, from the whole test program. Only the total
// matters and no other data is published through it, so relaxed ordering is enough.
std::atomic<std::uint64_t> allocations{0};
}

// Replaces the global operator new for the whole program, so allocations in the front end and the
// standard library are counted too. malloc(0) may return null, which would look like a failure,
// hence at least one byte.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// Both forms of delete have to be replaced along with new, since memory from malloc must go back
// through free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using gpu::BufferUsage;
using gpu::TextureFormat;
using gpu::TextureUsage;
using gpu_fake::FakeAdapter;
using gpu_fake::FakeDevice;

// Each test gets a new adapter, device and queue. Tests drive the public handles and use fake to
// look behind them or to steer completion.
class FrontEnd : public ::testing::Test {
protected:
  void SetUp() override {
    adapter_object = gpu::detail::make_ref<FakeAdapter>();
    adapter = gpu::Adapter(adapter_object.get());
    device = *adapter.request_device({.label = "fake device"});
    // Must follow request_device, because the fake adapter sets made only when it creates a
    // device. The label given there also appears in the messages that the misuse test expects.
    fake = adapter_object->made;
    queue = device.queue();
  }
  gpu::Texture texture(std::uint32_t w, std::uint32_t h, TextureUsage usage = TextureUsage::copy_src | TextureUsage::copy_dst |
                                                                              TextureUsage::render_attachment | TextureUsage::texture_binding) {
    return device.create_texture({.label = "t", .size = {w, h, 1}, .format = TextureFormat::rgba8_unorm, .usage = usage});
  }
  gpu::Buffer readback(std::uint64_t size) {
    return device.create_buffer({.label = "readback", .size = size, .usage = BufferUsage::map_read | BufferUsage::copy_dst});
  }
  // Copies the whole texture in a submission of its own. bytes_per_row must be a multiple of 256,
  // even for tiny textures, or the front end stops the program.
  void copy(const gpu::Texture& from, const gpu::Buffer& to, std::uint32_t bytes_per_row) {
    auto encoder = device.create_command_encoder();
    encoder.copy_texture_to_buffer({.texture = from}, {.layout = {.bytes_per_row = bytes_per_row}, .buffer = to}, from.size());
    queue.submit(encoder.finish());
  }

  gpu::detail::Ref<FakeAdapter> adapter_object;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
  // Owns nothing, so it must not be used once a test has let go of the device.
  FakeDevice* fake = nullptr;
};

TEST_F(FrontEnd, MappingWaitsForTheSubmissionsBeforeIt) {
  // From here on submitted work stays pending until the test moves completed.
  fake->complete_at_once = false;
  const auto source = texture(3, 2);
  const std::uint8_t texels[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  // Queue writes accept tight rows: 3 texels of 4 bytes make 12, without the 256 byte padding that
  // the copy below needs.
  queue.write_texture({.texture = source}, std::as_bytes(std::span(texels)), {.bytes_per_row = 12}, {3, 2, 1});
  const auto buffer = readback(512);
  copy(source, buffer, 256);
  std::vector<gpu::MapAsyncStatus> seen;
  buffer.map_async(gpu::MapMode::read, 0, gpu::whole_size, [&](gpu::MapAsyncStatus status) { seen.push_back(status); });
  // The mapping was requested after the copy was submitted, so it has to wait for it; poll returns
  // false while that is outstanding.
  EXPECT_FALSE(device.poll());
  EXPECT_TRUE(seen.empty()) << "the copy is not complete yet";
  // Plays the GPU finishing everything submitted so far.
  fake->completed = fake->last_submitted;
  EXPECT_TRUE(device.poll());
  ASSERT_EQ(seen, std::vector{gpu::MapAsyncStatus::success});
  const auto bytes = buffer.get_const_mapped_range();
  EXPECT_EQ(std::to_integer<int>(bytes[0]), 1);
  // The second row starts at 256 and is 12 bytes long, so its last byte, at offset 11, is the
  // final value 24.
  EXPECT_EQ(std::to_integer<int>(bytes[256 + 11]), 24);
}

// Guards against a poll that breaks when its list of pending mappings or its submission state
// changes while a callback runs.
TEST_F(FrontEnd, CallbacksMayMapAndSubmitAgain) {
  const auto first = readback(256), second = readback(256);
  int runs = 0;
  first.map_async(gpu::MapMode::read, 0, 256, [&](gpu::MapAsyncStatus) {
    ++runs;
    second.map_async(gpu::MapMode::read, 0, 256, [&](gpu::MapAsyncStatus) { ++runs; });
    // An empty submission is enough to enter submit from within a callback.
    queue.submit(std::span<gpu::CommandBuffer>{});
  });
  // Completion is immediate in this test, so the first poll could run both callbacks; the count of
  // 1 shows that it runs only those pending when it began.
  device.poll();
  EXPECT_EQ(runs, 1) << "a mapping asked for inside a callback waits for the next poll";
  device.poll();
  EXPECT_EQ(runs, 2);
}

TEST_F(FrontEnd, PendingCallbacksGoWithTheDeviceUnrun) {
  fake->complete_at_once = false;
  // The callback takes over the only shared_ptr, so the weak_ptr expires exactly when the callback
  // is destroyed. That shows that it was released and not merely left unrun.
  auto held = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = held;
  bool ran = false;
  {
    const auto buffer = readback(64);
    // Only one row of 4 bytes is copied, so 64 bytes are enough despite the 256 byte stride. The
    // temporary texture and the buffer handle are both gone by the end of the scope, while the
    // copy is still pending.
    copy(texture(1, 1), buffer, 256);
    buffer.map_async(gpu::MapMode::read, 0, 64, [held = std::move(held), &ran](gpu::MapAsyncStatus) { ran = true; });
  }
  device = {};
  // The queue is cleared as well as the device, so that neither handle in the fixture can keep the
  // device alive.
  queue = {};
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST_F(FrontEnd, DestroyingAPendingBufferAbortsItsMapping) {
  const auto buffer = readback(64);
  // Starts empty so that a callback that never ran is told apart from one that reported a status.
  std::optional<gpu::MapAsyncStatus> status;
  buffer.map_async(gpu::MapMode::read, 0, 64, [&](gpu::MapAsyncStatus s) { status = s; });
  buffer.destroy();
  device.poll();
  EXPECT_EQ(status, gpu::MapAsyncStatus::aborted);
}

// The two writes use different routes, a direct copy and a staging area, and fill separate halves
// of the buffer: bytes 8 to 15 first, then 0 to 7.
TEST_F(FrontEnd, StagingAreasAndWritesLandInOrder) {
  const auto buffer = device.create_buffer({.size = 16, .usage = BufferUsage::copy_dst | BufferUsage::vertex});
  const std::uint32_t words[2] = {7, 8};
  queue.write_buffer(buffer, 8, std::as_bytes(std::span(words)));
  {
    // The area reaches the buffer when it goes out of scope, hence the inner block: the checks
    // below must come after it.
    auto area = queue.write_buffer_with(buffer, 0, 8);
    ASSERT_TRUE(area.has_value());
    std::memset(area->data().data(), 0xAB, 8);
  }
  // The buffer has no map usage, so the test reads the fake's storage directly.
  const auto& bytes = static_cast<gpu_fake::FakeBuffer&>(*buffer.object()).bytes;
  EXPECT_EQ(std::to_integer<int>(bytes[0]), 0xAB);
  EXPECT_EQ(std::to_integer<int>(bytes[8]), 7);
}

// No layouts are passed in; the front end derives them from the WGSL. No entry points are named
// for the first pipeline either, so they too must be found in the module.
TEST_F(FrontEnd, AutomaticLayoutsComeFromTheShader) {
  const auto module = device.create_shader_module({.label = "texture_copy.wgsl", .wgsl = texture_copy_wgsl});
  const auto pipeline = device.create_render_pipeline(
      {.label = "texture_copy",
       .vertex = {.module = module},
       .fragment = gpu::FragmentState{.module = module, .targets = {{.format = TextureFormat::bgra8_unorm}}}});
  const auto layout = pipeline.get_bind_group_layout(0);
  const auto& entries = gpu::detail::object_of<gpu::detail::BindGroupLayoutBase>(layout).info.entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].binding, 0u);
  EXPECT_EQ(entries[0].visibility, gpu::ShaderStage::fragment);
  EXPECT_TRUE(std::holds_alternative<gpu::TextureBindingLayout>(entries[0].type));
  // The painter's shader with a derived layout: the uniform block is shown to both stages.
  const auto ui = device.create_shader_module({.label = "ui", .wgsl = ui_wgsl});
  // The vertex is 20 bytes: two float pairs at offsets 0 and 8, then a 32-bit integer at 16.
  const auto ui_pipeline = device.create_render_pipeline(
      {.vertex = {.module = ui,
                  .entry_point = "vs_main",
                  .buffers = {{.array_stride = 20,
                               .attributes = {{gpu::VertexFormat::float32x2, 0, 0}, {gpu::VertexFormat::float32x2, 8, 1}, {gpu::VertexFormat::uint32, 16, 2}}}}},
       .fragment = gpu::FragmentState{.module = ui, .entry_point = "fs_main_gamma_framebuffer", .targets = {{.format = TextureFormat::rgba8_unorm}}}});
  const auto& group0 = gpu::detail::object_of<gpu::detail::BindGroupLayoutBase>(ui_pipeline.get_bind_group_layout(0)).info.entries;
  ASSERT_EQ(group0.size(), 1u);
  EXPECT_EQ(group0[0].visibility, gpu::ShaderStage::vertex | gpu::ShaderStage::fragment);
  // The minimum binding size is taken from the shader's uniform block; the warm frame test below
  // creates its uniform buffer with the same 24 bytes.
  EXPECT_EQ(std::get<gpu::BufferBindingLayout>(group0[0].type).min_binding_size, 24u);
}

TEST_F(FrontEnd, SurfacesResolveAutomaticModesAndReportStatuses) {
  const auto instance = gpu::create_instance({.backends = gpu::Backends::none});
  // The window is a made-up address. The fake back end only compares it with null and never reads
  // through it.
  const auto surface = *instance.create_surface(reinterpret_cast<void*>(std::uintptr_t{1}));
  surface.configure(device, {.format = TextureFormat::bgra8_unorm, .width = 30, .height = 20});
  // The configuration named neither mode, so these values are the front end's own choice among
  // those the fake adapter offers.
  EXPECT_EQ(fake->swap_chain->configured.present_mode, gpu::PresentMode::fifo);
  EXPECT_EQ(fake->swap_chain->configured.alpha_mode, gpu::CompositeAlphaMode::opaque);
  // Configuring again replaces the fake's texture and its recorded configuration, so the checks
  // see the new choice. Without vsync, immediate is the one offered mode that fits.
  surface.configure(device, {.format = TextureFormat::bgra8_unorm, .width = 30, .height = 20, .present_mode = gpu::PresentMode::auto_no_vsync});
  EXPECT_EQ(fake->swap_chain->configured.present_mode, gpu::PresentMode::immediate);
  auto current = surface.get_current_texture();
  ASSERT_EQ(current.status, gpu::SurfaceTextureStatus::success);
  EXPECT_EQ(current.texture.width(), 30u);
  surface.present();
  // The flag is set after the one present, so the next acquire must yield the status and an empty
  // texture, and the count must stay at 1.
  fake->swap_chain->outdated = true;
  current = surface.get_current_texture();
  EXPECT_EQ(current.status, gpu::SurfaceTextureStatus::outdated);
  EXPECT_FALSE(current.texture);
  EXPECT_EQ(fake->swap_chain->presents, 1);
}

// Everything long-lived is built once up front; the lambda then does what a real frame does:
// upload through staging, record one pass, submit. Any allocation inside it after the warm-up
// fails the test.
TEST_F(FrontEnd, AWarmFrameAllocatesNothing) {
  const auto module = device.create_shader_module({.label = "ui", .wgsl = ui_wgsl});
  const auto pipeline = device.create_render_pipeline(
      {.vertex = {.module = module,
                  .entry_point = "vs_main",
                  .buffers = {{.array_stride = 20,
                               .attributes = {{gpu::VertexFormat::float32x2, 0, 0}, {gpu::VertexFormat::float32x2, 8, 1}, {gpu::VertexFormat::uint32, 16, 2}}}}},
       .fragment = gpu::FragmentState{.module = module, .entry_point = "fs_main_gamma_framebuffer", .targets = {{.format = TextureFormat::rgba8_unorm}}}});
  const auto uniforms = device.create_buffer({.size = 24, .usage = BufferUsage::uniform | BufferUsage::copy_dst});
  const auto group0 = device.create_bind_group(
      {.layout = pipeline.get_bind_group_layout(0), .entries = {{.binding = 0, .resource = gpu::BufferBinding{.buffer = uniforms}}}});
  const auto image = texture(4, 4);
  const auto group1 = device.create_bind_group({.layout = pipeline.get_bind_group_layout(1),
                                                .entries = {{.binding = 0, .resource = image.create_view()},
                                                            {.binding = 1, .resource = device.create_sampler()}}});
  const auto vertices = device.create_buffer({.size = 2000, .usage = BufferUsage::vertex | BufferUsage::copy_dst});
  const auto indices = device.create_buffer({.size = 1200, .usage = BufferUsage::index | BufferUsage::copy_dst});
  const auto target = texture(64, 64);
  const auto frame = [&] {
    auto encoder = device.create_command_encoder({.label = "encoder"});
    { auto area = queue.write_buffer_with(indices, 0, 1200); }
    { auto area = queue.write_buffer_with(vertices, 0, 2000); }
    // The view is created anew in each frame, so creating one must not allocate either.
    const gpu::RenderPassColorAttachment attachment{.view = target.create_view(), .clear_value = {0, 0, 0, 1}};
    auto pass = encoder.begin_render_pass({.label = "ui_render", .color_attachments = {&attachment, 1}});
    pass.set_viewport(0, 0, 64, 64, 0, 1);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group0);
    for (int draw = 0; draw < 20; ++draw) {
      pass.set_scissor_rect(0, 0, 64, 64);
      pass.set_bind_group(1, group1);
      // Each draw uses 15 indices of 4 bytes, or 60 bytes, so 20 draws fill the 1200 byte buffer
      // exactly. Likewise 100 bytes hold 5 vertices of 20 bytes, and 20 such slices make 2000.
      pass.set_index_buffer(indices, gpu::IndexFormat::uint32, 60 * draw, 60);
      pass.set_vertex_buffer(0, vertices, 100 * draw, 100);
      pass.draw_indexed(15);
    }
    // The pass has to end before finish, which is fatal while a pass is open.
    pass.end();
    queue.submit(encoder.finish());
  };
  // The first frames may allocate while reusable storage, such as the staging blocks, grows to its
  // working size.
  for (int i = 0; i < 5; ++i) frame();
  const auto before = allocations.load();
  for (int i = 0; i < 50; ++i) frame();
  EXPECT_EQ(allocations.load() - before, 0u);
  // Shows that the frames really reached the back end: 5 warm-up and 50 measured frames with 20
  // draws each make 1100.
  EXPECT_EQ(fake->draws, 55 * 20);
}

TEST_F(FrontEnd, MisuseIsFatalWithItsMessage) {
  // In this style each death test starts the test program again and runs this test up to the
  // statement in question, so the setup above is repeated in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto buffer = device.create_buffer({.label = "vb", .size = 16, .usage = BufferUsage::vertex | BufferUsage::copy_dst});
  const auto target = texture(8, 8);
  // Each row breaks one rule and otherwise stays valid, so the expected message can only come from
  // that rule. The first writes 8 bytes at offset 12 of a 16 byte buffer and would end at 20.
  const struct {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  } cases[] = {
      {"write past the end", [&] { queue.write_buffer(buffer, 12, std::as_bytes(std::span("12345678", 8))); },
       "queue of device 'fake device': buffer 'vb': a write reaching past the end"},
      {"rows not padded",
       [&] {
         auto encoder = device.create_command_encoder({.label = "copy"});
         // 32 is the tight row of 8 texels of 4 bytes, enough for the data but not a multiple of
         // 256.
         encoder.copy_texture_to_buffer({.texture = target}, {.layout = {.bytes_per_row = 32}, .buffer = readback(1024)}, {8, 8, 1});
       },
       "command encoder 'copy': bytes_per_row is not a multiple of 256"},
      {"draw without pipeline",
       [&] {
         auto encoder = device.create_command_encoder({.label = "draw"});
         const gpu::RenderPassColorAttachment attachment{.view = target.create_view()};
         auto pass = encoder.begin_render_pass({.color_attachments = {&attachment, 1}});
         pass.draw(3);
       },
       "command encoder 'draw': draw without a pipeline"},
      {"pass outlives its encoder",
       [&] {
         // Declared outside the block so that it survives the encoder that it was started from.
         gpu::RenderPassEncoder pass;
         {
           auto encoder = device.create_command_encoder();
           const gpu::RenderPassColorAttachment attachment{.view = target.create_view()};
           pass = encoder.begin_render_pass({.color_attachments = {&attachment, 1}});
         }
         // A new encoder may take over storage that the dropped one gave back. The old pass must
         // still be refused and not record into the new one.
         auto reuse = device.create_command_encoder();
         pass.set_scissor_rect(0, 0, 1, 1);
       },
       "render pass: used after its command encoder was finished or dropped"},
      {"finish with an open pass",
       [&] {
         auto encoder = device.create_command_encoder({.label = "open"});
         const gpu::RenderPassColorAttachment attachment{.view = target.create_view()};
         // The pass is deliberately left open, so finish is what fails.
         auto pass = encoder.begin_render_pass({.color_attachments = {&attachment, 1}});
         (void)encoder.finish();
       },
       "command encoder 'open': used while a render pass is open"},
      {"scissor outside", 
       [&] {
         auto encoder = device.create_command_encoder({.label = "scissor"});
         const gpu::RenderPassColorAttachment attachment{.view = target.create_view()};
         auto pass = encoder.begin_render_pass({.color_attachments = {&attachment, 1}});
         // Only the width is wrong: 4 + 5 = 9 passes the 8 texel edge, while 4 + 1 = 5 fits in the
         // height.
         pass.set_scissor_rect(4, 4, 5, 1);
       },
       "command encoder 'scissor': a scissor rectangle reaching outside the attachments"},
      {"unknown entry point",
       [&] {
         const auto module = device.create_shader_module({.label = "ui", .wgsl = ui_wgsl});
         (void)device.create_render_pipeline({.label = "p", .vertex = {.module = module, .entry_point = "nowhere"}});
       },
       "render pipeline 'p': no vertex entry point 'nowhere'"},
      {"write to a mapped buffer",
       [&] {
         // Created mapped and never unmapped. The 4 bytes fit in the 8, so the range is fine and
         // the mapping is the only thing wrong.
         const auto mapped = device.create_buffer({.label = "m", .size = 8, .usage = BufferUsage::copy_dst | BufferUsage::uniform, .mapped_at_creation = true});
         queue.write_buffer(mapped, 0, std::as_bytes(std::span("1234", 4)));
       },
       "queue of device 'fake device': buffer 'm': written while mapped"},
  };
  // The expected text is matched as a regular expression against the child's error output, so a
  // new message with special characters needs them escaped. The misuse runs only in the child,
  // which leaves this process able to go on to the next case.
  for (const auto& c : cases) EXPECT_DEATH(c.misuse(), std::string("gpu validation error: ") + c.message) << c.name;
}

}  // namespace
