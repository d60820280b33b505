// Stands in for pipeline_translate.cpp in a build without the WGSL translator.
#include "platform/gpu/d3d12/objects.hpp"

namespace gpu::d3d12 {

Ref<detail::RenderPipelineBase> D3d12Device::create_render_pipeline(detail::RenderPipelineInfo info) {
  detail::validation_error("render pipeline", info.label, "this build has no WGSL translator");
}

}  // namespace gpu::d3d12
