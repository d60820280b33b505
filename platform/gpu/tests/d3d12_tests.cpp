// What only the Direct3D 12 back end does: the adapter's device type from DXGI's flags and the
// architecture answer, the frame-latency waitable choices, the shader compiler choices and their
// fallback, the composition-visual fallback, and pipelines made from translated HLSL whose
// registers the root signature maps to bind groups.
#include "platform/gpu/d3d12/objects.hpp"
#include "platform/gpu/front.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace gpu;
using gpu::d3d12::D3d12Device;
using gpu::d3d12::D3d12SwapChain;

// Checks the Direct3D 12 back end through the public front interface, then casts front handles to
// the back end's own objects to see what it chose. Tests that need a device get a fresh instance,
// adapter, device and queue from open_d3d12 and assert on the result, so a machine without such an
// adapter fails them rather than skipping. Drawn results come back through read_texture, which
// submits a copy, waits for the map and drops the row padding. Surface tests create a window after
// the device and before the surface, so the surface is destroyed before its window.
struct Opened {
  Instance instance;
  Adapter adapter;
  Device device;
  Queue queue;
};

// Gives nothing when no adapter is listed or the device request fails, and leaves the assertion to
// the caller. The options belong to the instance, so every compiler, waitable or presentation
// choice under test needs a call of its own.
std::optional<Opened> open_d3d12(BackendOptions options = {}) {
  Opened opened;
  opened.instance = create_instance({.backends = Backends::dx12, .backend_options = options});
  auto adapters = opened.instance.enumerate_adapters();
  if (adapters.empty()) return std::nullopt;
  // Takes the first listed adapter directly. request_adapter is expected to pass over an adapter
  // whose compiler refused the probe, and the tests here want the Direct3D 12 one even then.
  opened.adapter = adapters.front();
  auto device = opened.adapter.request_device({.label = "d3d12 test"});
  if (!device) return std::nullopt;
  opened.device = *device;
  opened.queue = opened.device.queue();
  return opened;
}

// The cast is unchecked, so the device must come from a Direct3D 12 instance. open_d3d12 ensures
// this by enabling no other back end.
D3d12Device& d3d12_of(const Device& device) { return static_cast<D3d12Device&>(gpu::detail::device_of(device)); }

// Kept in a corner of the shared test display, away from windows that other tests read off it.
class TestWindow {
public:
  // Width and height are the size wanted for the client area, which is what a swap chain fills;
  // the outer size is worked out from them.
  TestWindow(int width, int height) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TavirelD3d12TestWindow";
    // The class name is the same for every window, so only the first registration in the process
    // takes effect. Later ones fail without harm, because the class is already there for
    // CreateWindowExW.
    RegisterClassExW(&window_class);
    RECT rect{0, 0, width, height};
    // Grows the rectangle outwards by caption and borders, so left and top become negative. That
    // is why the outer size is right minus left and bottom minus top, not right and bottom alone.
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    m_window = CreateWindowExW(0, window_class.lpszClassName, L"d3d12 test", WS_OVERLAPPEDWINDOW, 760, 560, rect.right - rect.left,
                               rect.bottom - rect.top, nullptr, nullptr, window_class.hInstance, nullptr);
    ShowWindow(m_window, SW_SHOWNORMAL);
    // No message loop runs in these tests, so the messages queued by creating and showing the
    // window are dispatched here.
    pump();
  }
  // Windows lets only the creating thread destroy a window, so the object must end on the thread
  // that made it. The pump afterwards handles what the destruction queued.
  ~TestWindow() {
    DestroyWindow(m_window);
    pump();
  }
  // One object owns one window handle; a copy would destroy the same handle a second time.
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  [[nodiscard]] HWND handle() const { return m_window; }
  // Asked of the live window and not remembered from the constructor, since the system may settle
  // on another size. The surfaces are configured from these values.
  [[nodiscard]] std::uint32_t width() const { return client().right; }
  [[nodiscard]] std::uint32_t height() const { return client().bottom; }
  // PeekMessageW returns at once on an empty queue, where GetMessageW would block, so this handles
  // what is waiting and goes on. The null handle takes messages for all windows of the calling
  // thread.
  static void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

private:
  // GetClientRect reports left and top as zero, so right and bottom are the width and height. The
  // zeroed rectangle makes a failed call read as 0 by 0.
  [[nodiscard]] RECT client() const {
    RECT rect{};
    GetClientRect(m_window, &rect);
    return rect;
  }
  HWND m_window = nullptr;
};

// Tightly packed RGBA bytes of a whole texture, through a padded read-back buffer.
std::vector<std::uint8_t> read_texture(const Opened& gpu, const Texture& texture) {
  const std::uint32_t width = texture.width(), height = texture.height();
  // Direct3D 12 needs the rows of a texture-to-buffer copy to start at multiples of 256 bytes, so
  // a 4-pixel row of 16 bytes still takes 256. The 4 is the bytes per pixel, which limits this
  // helper to four-byte formats.
  const std::uint32_t padded = padded_bytes_per_row(width, 4);
  const auto buffer = gpu.device.create_buffer(
      {.label = "read-back", .size = std::uint64_t{padded} * height, .usage = BufferUsage::map_read | BufferUsage::copy_dst});
  auto encoder = gpu.device.create_command_encoder({.label = "read-back"});
  encoder.copy_texture_to_buffer({.texture = texture}, {.layout = {.bytes_per_row = padded}, .buffer = buffer}, {width, height, 1});
  gpu.queue.submit(encoder.finish());
  // Stays empty until the callback has run, which tells a map still pending from one that failed.
  std::optional<MapAsyncStatus> status;
  buffer.map_async(MapMode::read, 0, whole_size, [&](MapAsyncStatus s) { status = s; });
  // The map completes only while the device is polled. The bound of 100 turns a map that does not
  // finish into a failed expectation instead of an endless loop.
  for (int i = 0; i < 100 && !status; ++i) gpu.device.poll(PollType::wait);
  EXPECT_EQ(status, MapAsyncStatus::success);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // EXPECT_EQ does not leave the function, so a failed map returns here. The zeroed vector already
  // has its full size, and callers can index it as usual.
  if (status != MapAsyncStatus::success) return pixels;
  const auto bytes = buffer.get_const_mapped_range();
  // Copies the used part of each row. In a 4-pixel-wide texture, row 2 is read from byte 512 and
  // written at byte 32.
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(pixels.data() + std::size_t{row} * width * 4, bytes.data() + std::size_t{row} * padded, std::size_t{width} * 4);
  buffer.unmap();
  return pixels;
}

// Channels come in memory order, so a bgra8 texture gives blue first. They are widened to int,
// which makes a mismatch print as numbers rather than characters. x must be below width and y
// below the texture's height; (2, 1) in a width of 4 starts at byte 24.
std::array<int, 4> pixel(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const auto* p = pixels.data() + (std::size_t{y} * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Needs no pipeline or draw: the attachment is cleared as the pass begins, so an empty pass is
// enough. The load and store operations are left at their defaults, on which this relies.
void clear(const Opened& gpu, const Texture& texture, Color color) {
  auto encoder = gpu.device.create_command_encoder({.label = "clear"});
  const RenderPassColorAttachment attachment{.view = texture.create_view(), .clear_value = color};
  auto pass = encoder.begin_render_pass({.label = "clear", .color_attachments = {&attachment, 1}});
  pass.end();
  gpu.queue.submit(encoder.finish());
}

// ---- Adapters ----------------------------------------------------------------------------------

TEST(D3d12AdapterType, FollowsTheSoftwareFlagThenTheMemoryArchitecture) {
  struct Case {
    bool software, unified;
    DeviceType expected;
  };
  // Both memory answers appear under the software flag because that flag must win: a software
  // adapter that reports unified memory is still cpu, not integrated_gpu.
  const Case cases[] = {
      {.software = true, .unified = true, .expected = DeviceType::cpu},
      {.software = true, .unified = false, .expected = DeviceType::cpu},
      {.software = false, .unified = true, .expected = DeviceType::integrated_gpu},
      {.software = false, .unified = false, .expected = DeviceType::discrete_gpu},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d3d12::device_type_from(c.software, c.unified), c.expected) << c.software << " " << c.unified;
}

// Puts the same questions to DXGI and the device again and compares the answers with the adapter's
// info, so no particular vendor or device type is expected.
TEST(D3d12Adapter, ReportsWhatDxgiAndTheDeviceSayOfIt) {
  const auto gpu = open_d3d12();
  ASSERT_TRUE(gpu) << "Direct3D 12 offers no adapter";
  const auto& info = gpu->adapter.info();
  EXPECT_EQ(info.backend, BackendType::dx12);
  EXPECT_FALSE(info.name.empty());

  const auto& adapter = static_cast<const d3d12::D3d12Adapter&>(gpu::detail::object_of<gpu::detail::AdapterBase>(gpu->adapter));
  DXGI_ADAPTER_DESC1 desc{};
  ASSERT_TRUE(SUCCEEDED(adapter.dxgi_adapter->GetDesc1(&desc)));
  D3D12_FEATURE_DATA_ARCHITECTURE architecture{};
  ASSERT_TRUE(SUCCEEDED(adapter.device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &architecture, sizeof architecture)));
  // The mapping itself is covered by the case table above, so a mismatch here points at the two
  // inputs: the software flag or the architecture answer.
  EXPECT_EQ(info.device_type, d3d12::device_type_from((desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0, architecture.UMA == TRUE));
  EXPECT_EQ(info.vendor, desc.VendorId);
  // Direct3D 12 fixes the largest side of a 2D texture at 16384 texels, so this value can be
  // written out although the others depend on the adapter.
  EXPECT_EQ(gpu->adapter.limits().max_texture_dimension_2d, 16384u);
}

TEST(D3d12Adapter, ADeviceAboveTheAdaptersLimitsIsRefused) {
  const auto gpu = open_d3d12();
  ASSERT_TRUE(gpu);
  Limits limits = default_limits();
  // One above the adapter's own limit is the smallest request that has to fail. The other limits
  // stay at their defaults, so this is the one the error should name.
  limits.max_texture_dimension_2d = gpu->adapter.limits().max_texture_dimension_2d + 1;
  const auto device = gpu->adapter.request_device({.label = "too big", .required_limits = limits});
  // Stops here if a device was made after all, because error() may be read only when the result
  // holds an error.
  ASSERT_FALSE(device);
  EXPECT_NE(device.error().find("max_texture_dimension_2d"), std::string::npos) << device.error();
}

// Run by its own test entry with VK_ICD_FILENAMES pointing nowhere: Direct3D 12 cannot start.
TEST(D3d12WithoutVulkan, OffersNoAdapterAndTheInstanceStillWorks) {
  // OpenGL is enabled as well, so the instance has another back end to turn to while Direct3D 12
  // offers nothing.
  const auto instance = create_instance({.backends = Backends::dx12 | Backends::gl});
  EXPECT_TRUE(instance.enumerate_adapters(Backends::dx12).empty());
  EXPECT_FALSE(instance.request_adapter({.power_preference = PowerPreference::high_performance}).has_value() &&
               instance.request_adapter({}).value().info().backend == BackendType::dx12);
}

// ---- Shader compilers --------------------------------------------------------------------------

// Wine 8's HLSL compiler refuses what the translator writes; an adapter request must then land on
// another back end rather than on a device that cannot build a pipeline.
TEST(D3d12Compiler, AnAdapterWhoseCompilerRefusesTheProbeIsListedButNeverRequested) {
  const auto instance = create_instance({.backends = Backends::dx12 | Backends::gl});
  const auto listed = instance.enumerate_adapters(Backends::dx12);
  ASSERT_FALSE(listed.empty());
  // Empty when the compiler accepted the probe, and otherwise the reason it gave. It decides which
  // half of the test applies on this machine. The reference points into the listed adapter, which
  // `listed` keeps alive.
  const std::string& refusal = gpu::detail::object_of<gpu::detail::AdapterBase>(listed.front()).shader_refusal;
  // A preference may change which adapter comes first, but under none of the three may a refused
  // one be chosen.
  for (const auto preference : {PowerPreference::none, PowerPreference::low_power, PowerPreference::high_performance}) {
    const auto chosen = instance.request_adapter({.power_preference = preference});
    if (!refusal.empty()) {
      std::printf("Direct3D 12 cannot build translated shaders here: %s\n", refusal.c_str());
      // Having no adapter at all is accepted, since OpenGL may be missing too; a chosen one must
      // come from another back end.
      if (chosen) EXPECT_NE(chosen->info().backend, BackendType::dx12);
    } else {
      // The error is streamed only when the assertion fails, which is the case in which the result
      // holds one. Which back end wins is left open here.
      ASSERT_TRUE(chosen.has_value()) << chosen.error();
    }
  }
}

TEST(D3d12Compiler, EachChoiceEndsWithACompilerThatLoads) {
  struct Case {
    const char* name;
    Dx12Compiler choice;
  };
  const Case cases[] = {{"fxc", Dx12Compiler::fxc}, {"dxc", Dx12Compiler::dynamic_dxc}, {"staticdxc", Dx12Compiler::static_dxc}};
  // This machine has no dxcompiler.dll: "dxc" falls back to FXC; "staticdxc" is FXC here.
  const bool dxc_present = LoadLibraryExW(L"dxcompiler.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr &&
                           LoadLibraryExW(L"dxil.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
  // With DXC installed, the expectation of FXC for every choice would no longer hold, so the test
  // stops here. Both libraries have to load for DXC to count as present.
  ASSERT_FALSE(dxc_present) << "this test expects a machine without DXC";
  for (const auto& c : cases) {
    const auto gpu = open_d3d12({.dx12_shader_compiler = c.choice});
    ASSERT_TRUE(gpu) << c.name;
    EXPECT_EQ(d3d12_of(gpu->device).shader_compiler(), d3d12::ShaderCompiler::fxc) << c.name;
  }
}

// ---- Surfaces ----------------------------------------------------------------------------------

D3d12SwapChain& swap_chain_of(const Surface& surface) {
  // Dereferences the surface's swap chain, so the surface must have been configured first, and
  // with a Direct3D 12 device, as the cast is unchecked.
  return static_cast<D3d12SwapChain&>(*gpu::detail::object_of<gpu::detail::SurfaceObject>(surface).swap_chain);
}

// copy_src lets a test read an acquired frame back before presenting it; render_attachment is what
// clear needs.
SurfaceConfiguration configuration_for(std::uint32_t width, std::uint32_t height, std::uint32_t latency = 2) {
  return {.usage = TextureUsage::render_attachment | TextureUsage::copy_src,
          .format = TextureFormat::bgra8_unorm,
          .width = width,
          .height = height,
          .desired_maximum_frame_latency = latency};
}

TEST(D3d12Surface, TheLatencyWaitableFollowsTheSetting) {
  struct Case {
    const char* name;
    Dx12LatencyWaitable choice;
    bool waitable;
  };
  // wait and dont_wait are expected to give the same swap chain, with flag and handle both there.
  // Only none leaves both out.
  const Case cases[] = {{"wait", Dx12LatencyWaitable::wait, true},
                        {"dontwait", Dx12LatencyWaitable::dont_wait, true},
                        {"none", Dx12LatencyWaitable::none, false}};
  for (const auto& c : cases) {
    const auto gpu = open_d3d12({.dx12_latency_waitable = c.choice});
    ASSERT_TRUE(gpu) << c.name;
    TestWindow window(96, 64);
    auto surface = gpu->instance.create_surface(window.handle());
    ASSERT_TRUE(surface) << c.name;
    // The latency of 3 differs from the helper's default of 2, so the check below can't pass by a
    // setting that was ignored.
    surface->configure(gpu->device, configuration_for(window.width(), window.height(), 3));
    auto& chain = swap_chain_of(*surface);
    DXGI_SWAP_CHAIN_DESC1 desc{};
    ASSERT_TRUE(SUCCEEDED(chain.dxgi()->GetDesc1(&desc)));
    // The flag shows how the swap chain was created, the handle that the back end fetched the
    // waitable object from it. Either could go wrong without the other.
    EXPECT_EQ((desc.Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) != 0, c.waitable) << c.name;
    EXPECT_EQ(chain.latency_waitable() != nullptr, c.waitable) << c.name;
    if (c.waitable) {
      // DXGI answers GetMaximumFrameLatency only for swap chains created with the waitable flag,
      // so the none case has to stay out.
      UINT latency = 0;
      ASSERT_TRUE(SUCCEEDED(chain.dxgi()->GetMaximumFrameLatency(&latency)));
      EXPECT_EQ(latency, 3u) << c.name;
    }
    // Frames go round with every choice.
    for (int frame = 0; frame < 6; ++frame) {
      // Six frames are twice the latency of 3, so the loop runs past the point where earlier
      // frames must have finished. Acquire, submit and present have to keep this order in each
      // frame.
      const auto acquired = surface->get_current_texture();
      ASSERT_EQ(acquired.status, SurfaceTextureStatus::success) << c.name << " frame " << frame;
      clear(*gpu, acquired.texture, {0.0, 0.5, 1.0, 1.0});
      surface->present();
    }
  }
}

TEST(D3d12Surface, AVisualThatCannotBeHadFallsBackToTheWindow) {
  const auto gpu = open_d3d12({.dx12_presentation = Dx12Presentation::composition_visual});
  ASSERT_TRUE(gpu);
  TestWindow window(80, 48);
  auto surface = gpu->instance.create_surface(window.handle());
  ASSERT_TRUE(surface);
  // Asked before configure, so the surface must list formats although the requested visual has not
  // been tried on a swap chain yet.
  const auto capabilities = surface->capabilities(gpu->adapter);
  ASSERT_FALSE(capabilities.formats.empty());
  surface->configure(gpu->device, configuration_for(window.width(), window.height()));
  // Wine's DirectComposition makes no devices, so the window's own swap chain serves.
  EXPECT_FALSE(swap_chain_of(*surface).on_visual());
  // DXGI returns a window only for a swap chain made for one, so this confirms the fallback
  // without relying on the back end's own on_visual answer.
  HWND shown = nullptr;
  EXPECT_TRUE(SUCCEEDED(swap_chain_of(*surface).dxgi()->GetHwnd(&shown)));
  EXPECT_EQ(shown, window.handle());
  const auto acquired = surface->get_current_texture();
  ASSERT_EQ(acquired.status, SurfaceTextureStatus::success);
  clear(*gpu, acquired.texture, {1.0, 0.0, 0.0, 1.0});
  // Read before present, because presenting hands the acquired texture back to the swap chain.
  const auto pixels = read_texture(*gpu, acquired.texture);
  // Bgra8: bytes in memory are blue, green, red, alpha.
  EXPECT_EQ(pixel(pixels, window.width(), window.width() / 2, window.height() / 2), (std::array{0, 0, 255, 255}));
  surface->present();
}

// ---- Pipelines from translated HLSL ------------------------------------------------------------

// HLSL as the translator numbers it, kept to what Wine's HLSL compiler takes: group 0 holds the
// screen size (b0); group 1 a tint (b1), a texture (t0) and a sampler (s0). The texture is bound
// but not read: Wine 8's Direct3D 12 on lavapipe reads no descriptor table here (it reports an
// invalid heap for every table, so a texture reads as zeros), so the test checks the rest.
constexpr const char* quad_vertex = R"(
cbuffer g0 : register(b0) { float2 screen_size; float2 unused; };
struct Out { float2 uv : TEXCOORD0; float4 color : TEXCOORD1; float4 position : SV_Position; };
Out vs_main(float2 pos : TEXCOORD0, float2 uv : TEXCOORD1, uint color : TEXCOORD2) {
  Out o;
  o.uv = uv;
  o.color = float4(color & 255, (color >> 8) & 255, (color >> 16) & 255, color >> 24) / 255.0;
  o.position = float4(2.0 * pos.x / screen_size.x - 1.0, 1.0 - 2.0 * pos.y / screen_size.y, 0.0, 1.0);
  return o;
}
)";
// The inputs repeat the vertex stage's Out with the same semantics in the same order, position
// included, so that the two stages link.
constexpr const char* quad_fragment = R"(
cbuffer g1 : register(b1) { float4 tint; };
Texture2D<float4> picture : register(t0);
SamplerState picture_sampler : register(s0);
float4 fs_main(float2 uv : TEXCOORD0, float4 color : TEXCOORD1, float4 position : SV_Position) : SV_Target0 {
  return color * tint;
}
)";

TEST(D3d12Pipeline, RegistersOfTranslatedHlslReachTheirBindGroups) {
  const auto gpu = open_d3d12();
  ASSERT_TRUE(gpu);
  const auto& device = gpu->device;
  using wgsl::ResourceKind;
  // Each slot reads group, binding, kind, register: {1, 0, uniform_buffer, 1} places binding 0 of
  // group 1 at b1. Registers count separately for each kind and run on across groups, so the
  // second uniform buffer is 1 while the first texture and the first sampler are both 0.
  const std::vector<wgsl::ResourceSlot> slots = {{0, 0, ResourceKind::uniform_buffer, 0},
                                                 {1, 0, ResourceKind::uniform_buffer, 1},
                                                 {1, 1, ResourceKind::texture_2d_float, 0},
                                                 {1, 2, ResourceKind::sampler, 0}};
  const auto both = ShaderStage::vertex | ShaderStage::fragment;
  const auto group0 = device.create_bind_group_layout(
      {.label = "g0", .entries = {{.binding = 0, .visibility = both, .type = BufferBindingLayout{.min_binding_size = 16}}}});
  // The dynamic offset lets one bind group serve both draws, and each set_bind_group for this
  // group must then pass one offset.
  const auto group1 = device.create_bind_group_layout(
      {.label = "g1",
       .entries = {{.binding = 0, .visibility = ShaderStage::fragment, .type = BufferBindingLayout{.has_dynamic_offset = true}},
                   {.binding = 1, .visibility = ShaderStage::fragment, .type = TextureBindingLayout{}},
                   {.binding = 2, .visibility = ShaderStage::fragment, .type = SamplerBindingLayout{}}}});
  const auto layout = device.create_pipeline_layout({.label = "quad", .bind_group_layouts = {group0, group1}});

  // Goes past create_render_pipeline, which starts from shader modules, and hands the HLSL to the
  // back end directly. This struct carries the rest of the pipeline state. Its layout pointer
  // refers into `layout`, which therefore has to outlive both pipeline creations.
  gpu::detail::RenderPipelineInfo info;
  info.label = "quad";
  info.layout = &gpu::detail::object_of<gpu::detail::PipelineLayoutBase>(layout);
  // The stride of 20 is 8 bytes of position, 8 of texture coordinate and 4 of colour, hence the
  // offsets 0, 8 and 16. The last number is the shader location, which must arrive as TEXCOORD0 to
  // TEXCOORD2 in the vertex shader.
  info.vertex_buffers = {{.array_stride = 20,
                          .attributes = {{VertexFormat::float32x2, 0, 0}, {VertexFormat::float32x2, 8, 1}, {VertexFormat::uint32, 16, 2}}}};
  // Over a target cleared to zero this blend keeps the source: colour 0.5 + 0 * (1 - 0.5) and
  // alpha 0.5 * (1 - 0) + 0 both give 0.5.
  info.targets = {{.format = TextureFormat::rgba8_unorm,
                   .blend = BlendState{.color = {BlendOperation::add, BlendFactor::one, BlendFactor::one_minus_src_alpha},
                                       .alpha = {BlendOperation::add, BlendFactor::one_minus_dst_alpha, BlendFactor::one}}}};
  // One numbering for both stages (one module), and a vertex stage that numbers only its own.
  for (const bool one_module : {true, false}) {
    const auto made = d3d12_of(device).create_pipeline_from_hlsl(
        info, {quad_vertex, "vs_main", one_module ? slots : std::vector{slots[0]}}, D3d12Device::StageSource{quad_fragment, "fs_main", slots});
    const RenderPipeline pipeline(made.get());

    const auto picture = device.create_texture({.label = "picture", .size = {2, 2, 1}, .format = TextureFormat::rgba8_unorm,
                                                .usage = TextureUsage::texture_binding | TextureUsage::copy_dst});
    const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // Queue writes take tightly packed rows, here two texels of 4 bytes, without the 256-byte
    // spacing that read_texture needs.
    gpu->queue.write_texture({.texture = picture}, std::as_bytes(std::span(texels)), {.bytes_per_row = 8}, {2, 2, 1});
    const auto screen = device.create_buffer({.label = "screen", .size = 16, .usage = BufferUsage::uniform | BufferUsage::copy_dst});
    // With a screen of 4 by 4, the vertex shader sends point (0, 0) to clip (-1, 1) and (4, 4) to
    // (1, -1), so the quad covers the whole target.
    const float screen_size[4] = {4, 4, 0, 0};
    gpu->queue.write_buffer(screen, 0, std::as_bytes(std::span(screen_size)));
    // Two tints 256 bytes apart, picked by the dynamic offset: full, then half.
    const auto tints = device.create_buffer({.label = "tints", .size = 512, .usage = BufferUsage::uniform | BufferUsage::copy_dst});
    const float full[4] = {1, 1, 1, 1}, half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    gpu->queue.write_buffer(tints, 0, std::as_bytes(std::span(full)));
    // Direct3D 12 requires constant buffer addresses at multiples of 256, so the second tint can't
    // follow directly at byte 16.
    gpu->queue.write_buffer(tints, 256, std::as_bytes(std::span(half)));
    const auto sampler = device.create_sampler({.label = "nearest"});
    const auto bind0 = device.create_bind_group({.label = "g0", .layout = group0, .entries = {{0, BufferBinding{screen}}}});
    // The buffer binding spans 16 bytes, one tint, and the dynamic offset moves it: 256 selects
    // bytes 256 to 271. A binding of all 512 bytes would reach past the end of the buffer at that
    // offset.
    const auto bind1 = device.create_bind_group({.label = "g1",
                                                 .layout = group1,
                                                 .entries = {{0, BufferBinding{tints, 0, 16}}, {1, picture.create_view()}, {2, sampler}}});

    struct Vertex {
      float x, y, u, v;
      std::uint32_t color;
    };
    // Every colour byte is 255 and unpacks to 1.0, so the fragment shader's output is the tint
    // alone.
    const Vertex vertices[] = {{0, 0, 0, 0, 0xFFFFFFFF}, {4, 0, 1, 0, 0xFFFFFFFF}, {0, 4, 0, 1, 0xFFFFFFFF}, {4, 4, 1, 1, 0xFFFFFFFF}};
    const std::uint32_t indices[] = {0, 1, 2, 2, 1, 3};
    const auto vertex_buffer = device.create_buffer({.label = "quad vertices", .size = sizeof vertices, .usage = BufferUsage::vertex | BufferUsage::copy_dst});
    const auto index_buffer = device.create_buffer({.label = "quad indices", .size = sizeof indices, .usage = BufferUsage::index | BufferUsage::copy_dst});
    gpu->queue.write_buffer(vertex_buffer, 0, std::as_bytes(std::span(vertices)));
    gpu->queue.write_buffer(index_buffer, 0, std::as_bytes(std::span(indices)));

    const auto target = device.create_texture({.label = "target", .size = {4, 4, 1}, .format = TextureFormat::rgba8_unorm,
                                               .usage = TextureUsage::render_attachment | TextureUsage::copy_src});
    auto encoder = device.create_command_encoder({.label = "quad"});
    const RenderPassColorAttachment attachment{.view = target.create_view(), .clear_value = {0, 0, 0, 0}};
    auto pass = encoder.begin_render_pass({.label = "quad", .color_attachments = {&attachment, 1}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, bind0);
    pass.set_vertex_buffer(0, vertex_buffer);
    pass.set_index_buffer(index_buffer, IndexFormat::uint32);
    // White vertices; the left half at full tint, the right half at half tint.
    const std::uint32_t first = 0, second = 256;
    pass.set_bind_group(1, bind1, {&first, 1});
    pass.set_scissor_rect(0, 0, 2, 4);
    pass.draw_indexed(6);
    // The pipeline, group 0 and both buffers stay set from the first draw; only the offset and the
    // scissor change, so a difference between the halves comes from the offset.
    pass.set_bind_group(1, bind1, {&second, 1});
    pass.set_scissor_rect(2, 0, 2, 4);
    pass.draw_indexed(6);
    pass.end();
    gpu->queue.submit(encoder.finish());

    const auto pixels = read_texture(*gpu, target);
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        // Half tint gives 0.5 * 255 = 127.5, expected to round up to 128. The comparison has no
        // tolerance.
        const int expected = x < 2 ? 255 : 128;
        EXPECT_EQ(pixel(pixels, 4, x, y), (std::array{expected, expected, expected, expected})) << x << ", " << y << " " << one_module;
      }
    }
  }
}

}  // namespace
