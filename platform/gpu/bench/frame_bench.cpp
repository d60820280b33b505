// One painter-like frame, painted 500 times on each back end of the build into a window surface:
// about 2,000 vertices in 20 draws over 5 textures, uploaded through staging areas, with the
// painter's pipeline. Prints the CPU time per frame spent in the layer's calls (recording,
// uploads, submission; the acquisition and the present, which may wait for the GPU or the
// display, are timed apart), the frames per second, and how many allocations the warm frames made.
#include "platform/gpu/backend.hpp"
#include "platform/gpu/d3d12/objects.hpp"
#include "platform/gpu/gpu.hpp"
#include "platform/gpu/wgsl/painter_shaders.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {
// Counts every call of the replaced allocation functions below. run() reads it at the end of the
// warm-up and again when it prints, and the difference is the number of allocations it reports.
std::atomic<std::uint64_t> allocations{0};
}

// The replacements stand at global scope because allocation functions may not be declared inside a
// namespace. They apply to the whole program, so allocations made within the gpu layer are counted
// as well.
void* operator new(std::size_t size) {
  // Relaxed order is enough, because only the total matters and no other data is published through
  // the counter.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A size of zero becomes one byte: malloc(0) may return null, which would be mistaken for
  // exhausted memory, while operator new must return a non-null pointer.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// The array form forwards to the scalar one without counting, so that one new[] adds one to the
// counter and not two.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The deletes must be replaced together with the news, since memory that came from malloc has to
// go back through free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t frame_width = 540, frame_height = 330;
// The first 50 frames let pools and caches fill. The per-frame averages cover the 450 frames after
// them.
constexpr int frames = 500, warm_up = 50;
constexpr int draws = 20, textures = 5, quads_per_draw = 25;  // 25 quads = 100 vertices per draw

// The layout must agree with the pipeline's vertex buffer in run(): four floats and one 32-bit
// integer make the stride of 20 bytes, with position at 0, texture coordinates at 8 and colour at
// 16.
struct Vertex {
  float x, y, u, v;
  std::uint32_t color;
};

HWND make_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TavirelGpuBench";
  RegisterClassExW(&window_class);
  RECT rect{0, 0, int(frame_width), int(frame_height)};
  // Grows the rectangle by the borders and the title bar, so that the client area, and not the
  // whole window, is asked to be 540 by 330.
  AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"gpu bench", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                                rect.bottom - rect.top, nullptr, nullptr, window_class.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

// Empties the message queue without blocking. It runs before each frame's first time stamp, so the
// handling of window messages is in neither of the two timed sums.
void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Measures one back end from instance to printed line. A missing adapter, a refused device or a
// shader that cannot be used prints its reason and returns, so main() can still go on to the next
// back end.
void run(const char* name, gpu::Backends backend, bool gl) {
  const auto instance = gpu::create_instance({.backends = backend});
  const auto adapters = instance.enumerate_adapters();
  if (adapters.empty()) {
    std::printf("%-5s no adapter\n", name);
    return;
  }
  // The GL run asks for the lower WebGL2 set of limits, the other run for the defaults. The 2D
  // texture size is then set to 8192 for both.
  auto limits = gl ? gpu::downlevel_webgl2_limits() : gpu::default_limits();
  limits.max_texture_dimension_2d = 8192;
  const auto device_made = adapters.front().request_device({.label = "bench", .required_limits = limits});
  if (!device_made) {
    std::printf("%-5s %s\n", name, device_made.error().c_str());
    return;
  }
  const auto device = *device_made;
  const auto queue = device.queue();
  // The check concerns the HLSL of the Direct3D 12 back end, so the GL run leaves it out. It comes
  // before the window is made, so a refusal leaves no window behind.
  if (!gl) {
    if (const auto why = gpu::d3d12::hlsl_refusal(device, ui_wgsl)) {
      std::printf("%-5s cannot draw here: %s\n", name, why->c_str());
      return;
    }
  }
  HWND window = make_window();
  pump();
  RECT client{};
  // From here on the real client size is used for the surface, the viewport, the scissor
  // rectangles and the uniforms. Taking the constants instead could make the viewport exceed the
  // attachment if the system gave the window another size.
  GetClientRect(window, &client);
  const auto surface = *instance.create_surface(window);
  const auto caps = surface.capabilities(adapters.front());
  // Takes the first 8-bit unorm format the surface offers, and the surface's first format if there
  // is none. The pipeline's colour target uses the same value, because set_pipeline refuses a
  // pipeline whose target format differs from the attachment's.
  gpu::TextureFormat format = caps.formats.front();
  for (const auto f : caps.formats)
    if (f == gpu::TextureFormat::rgba8_unorm || f == gpu::TextureFormat::bgra8_unorm) {
      format = f;
      break;
    }
  // Without vertical sync the frame rate is not tied to the refresh of the display.
  surface.configure(device, {.format = format,
                             .view_formats = {format},
                             .width = std::uint32_t(client.right),
                             .height = std::uint32_t(client.bottom),
                             .present_mode = gpu::PresentMode::auto_no_vsync});

  // The painter's render state.
  const auto module = device.create_shader_module({.label = "ui", .wgsl = ui_wgsl});
  // The minimum binding size of 24 bytes is that of the six floats in locals below.
  const auto uniform_layout = device.create_bind_group_layout(
      {.entries = {{.binding = 0, .visibility = gpu::ShaderStage::vertex | gpu::ShaderStage::fragment,
                    .type = gpu::BufferBindingLayout{.min_binding_size = 24}}}});
  const auto texture_layout = device.create_bind_group_layout(
      {.entries = {{.binding = 0, .visibility = gpu::ShaderStage::fragment, .type = gpu::TextureBindingLayout{}},
                   {.binding = 1, .visibility = gpu::ShaderStage::fragment, .type = gpu::SamplerBindingLayout{}}}});
  const auto pipeline = device.create_render_pipeline(
      {.label = "ui_pipeline",
       .layout = device.create_pipeline_layout({.bind_group_layouts = {uniform_layout, texture_layout}}),
       .vertex = {.module = module,
                  .entry_point = "vs_main",
                  .buffers = {{.array_stride = 20,
                               .attributes = {{gpu::VertexFormat::float32x2, 0, 0}, {gpu::VertexFormat::float32x2, 8, 1}, {gpu::VertexFormat::uint32, 16, 2}}}}},
       .fragment = gpu::FragmentState{
           .module = module,
           .entry_point = "fs_main_gamma_framebuffer",
           .targets = {{.format = format,
                        .blend = gpu::BlendState{.color = {gpu::BlendOperation::add, gpu::BlendFactor::one, gpu::BlendFactor::one_minus_src_alpha},
                                                 .alpha = {gpu::BlendOperation::add, gpu::BlendFactor::one_minus_dst_alpha, gpu::BlendFactor::one}}}}}});
  // The buffer is created mapped, so its contents can be written directly without a queue upload.
  // It has to be unmapped before a submission may use it.
  const auto uniforms = device.create_buffer({.size = 24, .usage = gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst, .mapped_at_creation = true});
  const float locals[6] = {float(client.right), float(client.bottom), 0, 0, 1, 0};
  std::memcpy(uniforms.get_mapped_range().data(), locals, sizeof locals);
  uniforms.unmap();
  const auto uniform_group = device.create_bind_group({.layout = uniform_layout, .entries = {{.binding = 0, .resource = gpu::BufferBinding{.buffer = uniforms}}}});
  std::vector<gpu::BindGroup> texture_groups;
  const auto sampler = device.create_sampler({.mag_filter = gpu::FilterMode::linear, .min_filter = gpu::FilterMode::linear});
  for (int t = 0; t < textures; ++t) {
    const auto texture = device.create_texture({.size = {64, 64, 1},
                                                .format = gpu::TextureFormat::rgba8_unorm,
                                                .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst});
    // Each texture is filled with one byte value, so the five differ in brightness: 60, 100, 140,
    // 180 and 220 for t from 0 to 4.
    std::vector<std::uint8_t> texels(64 * 64 * 4, std::uint8_t(60 + t * 40));
    // A row holds 64 texels of 4 bytes, which gives the 256 bytes per row.
    queue.write_texture({.texture = texture}, std::as_bytes(std::span(texels)), {.bytes_per_row = 256}, {64, 64, 1});
    texture_groups.push_back(device.create_bind_group(
        {.layout = texture_layout, .entries = {{.binding = 0, .resource = texture.create_view()}, {.binding = 1, .resource = sampler}}}));
  }

  // The frame's meshes, built once like a static page.
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  for (int d = 0; d < draws; ++d)
    for (int q = 0; q < quads_per_draw; ++q) {
      // The remainders spread the quads but keep them in the frame: x is at most 499 and y at most
      // 299, so with a size of 30 by 20 no quad passes 529 or 319.
      const float x = float((d * 97 + q * 13) % 500), y = float((d * 31 + q * 7) % 300);
      const auto base = std::uint32_t(vertices.size());
      const std::uint32_t color = 0x80FFFFFFu;
      vertices.insert(vertices.end(), {{x, y, 0, 0, color}, {x + 30, y, 1, 0, color}, {x + 30, y + 20, 1, 1, color}, {x, y + 20, 0, 1, color}});
      // Indices count from the first vertex of their own draw, because each draw binds its own
      // part of the vertex buffer. For d = 1 and q = 2 the base is 108, less 100 gives 8, and the
      // two triangles are 8, 9, 10 and 8, 10, 11.
      for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base - std::uint32_t(d * quads_per_draw * 4) + i);
    }
  const std::uint64_t vertex_bytes = vertices.size() * sizeof(Vertex), index_bytes = indices.size() * 4;
  const auto vertex_buffer = device.create_buffer({.size = vertex_bytes, .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst});
  const auto index_buffer = device.create_buffer({.size = index_bytes, .usage = gpu::BufferUsage::index | gpu::BufferUsage::copy_dst});
  // All draws have equal shares: 40,000 vertex bytes and 12,000 index bytes over 20 draws give
  // 2,000 and 600 bytes each, the latter being 150 indices.
  const std::uint64_t draw_vertex_bytes = vertex_bytes / draws, draw_index_bytes = index_bytes / draws;

  Clock::duration layer{}, display{};
  std::uint64_t warm_allocations = 0;
  const auto start = Clock::now();
  Clock::time_point warm_start;
  for (int frame = 0; frame < frames; ++frame) {
    // At the end of the warm-up the counter is sampled and both sums return to zero, while start
    // keeps its value for the rate that includes the warm-up.
    if (frame == warm_up) {
      warm_allocations = allocations.load();
      warm_start = Clock::now();
      layer = display = {};
    }
    pump();
    const auto t0 = Clock::now();
    auto encoder = device.create_command_encoder({.label = "encoder"});
    {
      // The inner block ends the life of the staging area before t1 is taken, so whatever its
      // destructor does is counted as time in the layer.
      auto area = queue.write_buffer_with(index_buffer, 0, index_bytes);
      std::memcpy(area->data().data(), indices.data(), index_bytes);
    }
    {
      auto area = queue.write_buffer_with(vertex_buffer, 0, vertex_bytes);
      std::memcpy(area->data().data(), vertices.data(), vertex_bytes);
    }
    const auto t1 = Clock::now();
    const auto current = surface.get_current_texture();
    const auto t2 = Clock::now();
    if (current.status != gpu::SurfaceTextureStatus::success) {
      std::printf("%-5s frame %d: surface status %u\n", name, frame, unsigned(current.status));
      break;
    }
    const gpu::RenderPassColorAttachment attachment{.view = current.texture.create_view(), .clear_value = {0.1, 0.1, 0.1, 1}};
    auto pass = encoder.begin_render_pass({.label = "ui_render", .color_attachments = {&attachment, 1}});
    pass.set_viewport(0, 0, float(client.right), float(client.bottom), 0, 1);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, uniform_group);
    for (int d = 0; d < draws; ++d) {
      pass.set_scissor_rect(0, 0, std::uint32_t(client.right), std::uint32_t(client.bottom));
      // Neighbouring draws use different textures, so the group really changes from draw to draw;
      // draw 7 takes group 2.
      pass.set_bind_group(1, texture_groups[std::size_t(d % textures)]);
      pass.set_index_buffer(index_buffer, gpu::IndexFormat::uint32, draw_index_bytes * std::uint64_t(d), draw_index_bytes);
      pass.set_vertex_buffer(0, vertex_buffer, draw_vertex_bytes * std::uint64_t(d), draw_vertex_bytes);
      pass.draw_indexed(std::uint32_t(draw_index_bytes / 4));
    }
    pass.end();
    queue.submit(encoder.finish());
    const auto t3 = Clock::now();
    surface.present();
    const auto t4 = Clock::now();
    // The layer's share is uploads (t0 to t1) plus recording and submission (t2 to t3). The other
    // sum takes the acquisition (t1 to t2) and the present (t3 to t4).
    layer += (t1 - t0) + (t3 - t2);
    display += (t2 - t1) + (t4 - t3);
  }
  // Waits for the submitted work before the end is taken, so the frames per second cover finished
  // frames and not merely queued ones.
  device.poll(gpu::PollType::wait);
  const auto end = Clock::now();
  const double warm_frames = frames - warm_up;
  // Converts a sum over the warm frames into microseconds per frame.
  const auto micro = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / warm_frames; };
  std::printf("%-5s %-28s layer %7.1f us/frame, acquire+present %7.1f us/frame, %6.1f frames/s (%6.1f with warm-up), "
              "allocations in %d warm frames: %llu\n",
              name, adapters.front().info().name.substr(0, 28).c_str(), micro(layer), micro(display),
              warm_frames / std::chrono::duration<double>(end - warm_start).count(),
              frames / std::chrono::duration<double>(end - start).count(), frames - warm_up,
              static_cast<unsigned long long>(allocations.load() - warm_allocations));
  DestroyWindow(window);
}

}  // namespace

int main() {
  std::printf("%d frames of %d vertices in %d draws with %d textures, %ux%u\n", frames, draws * quads_per_draw * 4, draws, textures,
              frame_width, frame_height);
  for (const auto& registration : gpu::detail::registered_backends()) {
    // An entry without a create function cannot make an instance and is passed over. Types other
    // than dx12 and gl are not measured.
    if (!registration.create) continue;
    if (registration.type == gpu::BackendType::dx12) run("dx12", gpu::Backends::dx12, false);
    if (registration.type == gpu::BackendType::gl) run("gl", gpu::Backends::gl, true);
  }
  return 0;
}
