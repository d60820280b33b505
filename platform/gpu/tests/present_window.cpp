// A window whose surface shows four coloured quadrants drawn with the painter's shader and
// presented through one back end (the argument: dx12 or gl), for window_pixels.py to read off
// the screen. Prints the client area in screen coordinates once the first frame is shown, then
// keeps presenting until the window is closed or 30 s have passed.
#include "platform/gpu/backend.hpp"
#include "platform/gpu/d3d12/objects.hpp"
#include "platform/gpu/wgsl/painter_shaders.hpp"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The layout is shared with the pipeline below: position at byte 0, texture coordinates at 8,
// colour at 16, 20 bytes in all without padding. A change here needs the same change in
// array_stride and the attribute offsets, or the vertices are read askew.
struct Vertex {
  float x, y, u, v;
  std::uint32_t color;
};

}  // namespace

// Returns 2 without an argument, 3 without an adapter and 4 without a device. A back end that is
// not built or cannot draw prints its reason and returns 0, so a caller has to read the output to
// tell that from a finished run. Any argument other than "gl" selects dx12.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool gl = std::strcmp(argv[1], "gl") == 0;
  const auto type = gl ? gpu::BackendType::gl : gpu::BackendType::dx12;
  // A back end can be registered without a create function, which means it is not part of this
  // build. Checking first keeps that case apart from a built back end that finds no adapter.
  for (const auto& registration : gpu::detail::registered_backends()) {
    if (registration.type == type && !registration.create) {
      std::printf("not built\n");
      return 0;
    }
  }
  const auto instance = gpu::create_instance({.backends = gl ? gpu::Backends::gl : gpu::Backends::dx12});
  const auto adapters = instance.enumerate_adapters();
  if (adapters.empty()) {
    std::printf("no adapter\n");
    return 3;
  }
  auto limits = gl ? gpu::downlevel_webgl2_limits() : gpu::default_limits();
  // The WebGL2 set allows only 2048 here, so this raises it for GL; the default set used for dx12
  // already has 8192.
  limits.max_texture_dimension_2d = 8192;
  const auto made = adapters.front().request_device({.required_limits = limits});
  if (!made) return 4;
  const auto& device = *made;
  const auto queue = device.queue();
  if (!gl) {
    // Asked before any pipeline is made, so that a device unable to build the shader ends the run
    // with a reason instead of failing further down.
    if (const auto why = gpu::d3d12::hlsl_refusal(device, ui_wgsl)) {
      std::printf("cannot draw: %s\n", why->c_str());
      std::fflush(stdout);
      return 0;
    }
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  // DefWindowProcW destroys the window on WM_CLOSE but posts no quit message, which is why the
  // loop below tests IsWindow and does not look for WM_QUIT.
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TavirelGpuPresent";
  RegisterClassExW(&window_class);
  // Topmost, in a corner of the screen no other test uses: the tests of a run share one display
  // and the screen is read as a whole.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, gl ? L"gpu present gl" : L"gpu present dx12",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 780, 560, 200, 150, nullptr, nullptr, window_class.hInstance, nullptr);
  RECT client{};
  // The client area is smaller than the 200 x 150 outer size because of the frame and title bar.
  // Its left and top are always 0, so right and bottom are the width and height used for the
  // surface and the vertices.
  GetClientRect(window, &client);
  const auto width = static_cast<std::uint32_t>(client.right), height = static_cast<std::uint32_t>(client.bottom);
  const auto surface = *instance.create_surface(window);
  const auto caps = surface.capabilities(adapters.front());
  // Takes the first plain 8-bit format in the surface's own order and otherwise keeps the first
  // one listed. The pipeline's colour target uses the same value, since a pass can only draw with
  // a pipeline whose target format matches its attachment.
  auto format = caps.formats.front();
  for (const auto f : caps.formats)
    if (f == gpu::TextureFormat::rgba8_unorm || f == gpu::TextureFormat::bgra8_unorm) {
      format = f;
      break;
    }
  surface.configure(device, {.format = format, .view_formats = {format}, .width = width, .height = height});

  const auto module = device.create_shader_module({.label = "ui", .wgsl = ui_wgsl});
  const auto pipeline = device.create_render_pipeline(
      {.label = "ui_pipeline",
       .vertex = {.module = module,
                  .entry_point = "vs_main",
                  .buffers = {{.array_stride = 20,
                               .attributes = {{gpu::VertexFormat::float32x2, 0, 0}, {gpu::VertexFormat::float32x2, 8, 1}, {gpu::VertexFormat::uint32, 16, 2}}}}},
       .fragment = gpu::FragmentState{.module = module, .entry_point = "fs_main_gamma_framebuffer", .targets = {{.format = format}}}});
  // Six floats fill the 24-byte uniform buffer. The first two are the client size in pixels, the
  // unit the vertex positions are given in.
  const float locals[6] = {float(width), float(height), 0, 0, 1, 0};
  const auto uniforms = device.create_buffer({.size = 24, .usage = gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst});
  queue.write_buffer(uniforms, 0, std::as_bytes(std::span(locals)));
  // Every vertex has texture coordinates 0, 0 and the texture is a single white texel, so sampling
  // brings no variation into the quadrants.
  const auto white = device.create_texture({.size = {1, 1, 1},
                                            .format = gpu::TextureFormat::rgba8_unorm,
                                            .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst});
  const std::uint8_t texel[4] = {255, 255, 255, 255};
  queue.write_texture({.texture = white}, std::as_bytes(std::span(texel)), {.bytes_per_row = 4}, {1, 1, 1});
  // The bind group layouts come from the pipeline, so the pipeline has to exist before either
  // group.
  const auto group0 = device.create_bind_group(
      {.layout = pipeline.get_bind_group_layout(0), .entries = {{.binding = 0, .resource = gpu::BufferBinding{.buffer = uniforms}}}});
  const auto group1 = device.create_bind_group({.layout = pipeline.get_bind_group_layout(1),
                                                .entries = {{.binding = 0, .resource = white.create_view()},
                                                            {.binding = 1, .resource = device.create_sampler()}}});

  // Top left red, top right green, bottom left blue, bottom right white.
  const float w = float(width), h = float(height);
  // Red is the lowest byte and alpha the highest: 0xFF0000FF is stored in memory as FF 00 00 FF,
  // opaque red.
  const std::uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  // The low bit of q picks the column and the next bit the row: q = 2 gives x0 = 0 and y0 = h / 2,
  // the bottom left.
  for (int q = 0; q < 4; ++q) {
    const float x0 = q % 2 ? w / 2 : 0, y0 = q / 2 ? h / 2 : 0, x1 = x0 + w / 2, y1 = y0 + h / 2;
    // Taken before the four corners are added, so the indices point at this quadrant's own
    // vertices: q = 1 has base 4 and indices 4, 5, 6, 4, 6, 7.
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.insert(vertices.end(), {{x0, y0, 0, 0, colors[q]}, {x1, y0, 0, 0, colors[q]}, {x1, y1, 0, 0, colors[q]}, {x0, y1, 0, 0, colors[q]}});
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
  }
  const auto vertex_buffer = device.create_buffer({.size = vertices.size() * sizeof(Vertex), .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst});
  const auto index_buffer = device.create_buffer({.size = indices.size() * 4, .usage = gpu::BufferUsage::index | gpu::BufferUsage::copy_dst});
  queue.write_buffer(vertex_buffer, 0, std::as_bytes(std::span(vertices)));
  queue.write_buffer(index_buffer, 0, std::as_bytes(std::span(indices)));

  bool announced = false;
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (IsWindow(window) && GetTickCount64() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    // Dispatching a message may have destroyed the window, so it is tested again before the
    // surface is asked for a texture.
    if (!IsWindow(window)) break;
    const auto current = surface.get_current_texture();
    // No frame can be drawn this time round; the short sleep avoids spinning, and the deadline
    // still bounds the retries.
    if (current.status != gpu::SurfaceTextureStatus::success) {
      Sleep(20);
      continue;
    }
    auto encoder = device.create_command_encoder({.label = "encoder"});
    const gpu::RenderPassColorAttachment attachment{.view = current.texture.create_view(), .clear_value = {0, 0, 0, 1}};
    auto pass = encoder.begin_render_pass({.label = "ui_render", .color_attachments = {&attachment, 1}});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group0);
    pass.set_bind_group(1, group1);
    pass.set_index_buffer(index_buffer, gpu::IndexFormat::uint32);
    pass.set_vertex_buffer(0, vertex_buffer);
    pass.draw_indexed(static_cast<std::uint32_t>(indices.size()));
    // The pass has to end before the encoder can be finished, and the commands have to be
    // submitted before present shows the texture they draw into.
    pass.end();
    queue.submit(encoder.finish());
    surface.present();
    // Printed only after the first present, so a reader of the line knows a frame has been handed
    // over. The flush matters because output to a pipe is buffered and would otherwise stay unseen
    // until the program ends.
    if (!announced) {
      POINT origin{0, 0};
      ClientToScreen(window, &origin);
      std::printf("client %ld %ld %u %u\n", origin.x, origin.y, width, height);
      std::fflush(stdout);
      announced = true;
    }
    Sleep(30);
  }
  return 0;
}
