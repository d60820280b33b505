// A render pipeline from the front end's WGSL modules: each stage's entry point translated to
// HLSL, then made as any pipeline of translated HLSL (pipeline.cpp).
#include "platform/gpu/d3d12/objects.hpp"

namespace gpu::d3d12 {

using namespace detail;

Ref<RenderPipelineBase> D3d12Device::create_render_pipeline(RenderPipelineInfo info) {
  const auto translate = [&](const ShaderModuleBase& module, const std::string& entry_point) {
    auto translation = wgsl::translate(*module.module, entry_point, wgsl::Language::hlsl50);
    if (!translation)
      validation_error("render pipeline", info.label,
                       "entry point '" + entry_point + "' of module '" + module.label + "' cannot be translated to HLSL: " +
                           translation.error().text());
    return StageSource{std::move(translation->source), std::move(translation->entry_point), std::move(translation->slots)};
  };
  const StageSource vertex = translate(*info.vertex_module, info.vertex_entry_point);
  std::optional<StageSource> fragment;
  if (info.fragment_module) fragment = translate(*info.fragment_module, info.fragment_entry_point);
  return create_pipeline_from_hlsl(std::move(info), vertex, fragment);
}

}  // namespace gpu::d3d12
