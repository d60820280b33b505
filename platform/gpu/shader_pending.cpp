// Stands in for shader.cpp in a build without the WGSL translator: no shader can be made.
#include "platform/gpu/front.hpp"

namespace gpu {

ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& descriptor) const {
  detail::validation_error("shader module", descriptor.label, "this build has no WGSL translator");
}

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& descriptor) const {
  detail::validation_error("render pipeline", descriptor.label, "this build has no WGSL translator");
}

}  // namespace gpu
