// The painter's two WGSL shaders, embedded from gpu-painter/shaders at build time.
#pragma once
#include <string_view>

namespace gpu_painter {

// The module `ui`: the mesh vertex entry and the three framebuffer entries.
[[nodiscard]] std::string_view ui_shader_source();
// "texture_copy.wgsl": draws a texture onto a target of the same size, pixel for pixel.
[[nodiscard]] std::string_view texture_copy_shader_source();

}  // namespace gpu_painter
