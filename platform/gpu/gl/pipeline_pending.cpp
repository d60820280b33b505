// Stands in for pipeline.cpp in a build without the WGSL translator.
#include "platform/gpu/gl/objects.hpp"

namespace gpu::gl {

Ref<detail::RenderPipelineBase> GlDevice::create_render_pipeline(detail::RenderPipelineInfo info) {
  detail::validation_error("render pipeline", info.label, "this build has no WGSL translator");
}

}  // namespace gpu::gl
