// A render pipeline from the front end's WGSL modules: each stage's entry point translated to
// HLSL, then made as any pipeline of translated HLSL (pipeline.cpp).
#include "platform/gpu/d3d12/objects.hpp"
#include "platform/gpu/front.hpp"

namespace gpu::d3d12 {

using namespace detail;

// Translates the entry points of a pipeline's WGSL modules to HLSL and hands them to
// create_pipeline_from_hlsl. The two hlsl_refusal functions run the same translation and
// compilation on WGSL text without making a pipeline, and return the error as text.
Ref<RenderPipelineBase> D3d12Device::create_render_pipeline(RenderPipelineInfo info) {
  const auto translate = [&](const ShaderModuleBase& module, const std::string& entry_point) {
    auto translation = wgsl::translate(*module.module, entry_point, wgsl::Language::hlsl50);
    if (!translation)
      validation_error("render pipeline", info.label,
                       "entry point '" + entry_point + "' of module '" + module.label + "' cannot be translated to HLSL: " +
                           translation.error().text());
    return StageSource{std::move(translation->source), std::move(translation->entry_point), std::move(translation->slots)};
  };
  // Both translations must come before info is moved below, since translate reads its label and
  // the modules through it.
  const StageSource vertex = translate(*info.vertex_module, info.vertex_entry_point);
  std::optional<StageSource> fragment;
  if (info.fragment_module) fragment = translate(*info.fragment_module, info.fragment_entry_point);
  return create_pipeline_from_hlsl(std::move(info), vertex, fragment);
}

std::optional<std::string> hlsl_refusal(const Device& device, std::string_view wgsl) {
  // The cast is unchecked, so the device must belong to the Direct3D 12 back end.
  const auto& d3d12 = static_cast<const D3d12Device&>(device_of(device));
  return hlsl_refusal(*d3d12.d3d_adapter().library, d3d12.shader_compiler(), wgsl);
}

// Parses the text, then translates and compiles each entry point in turn, stopping at the first
// error. An empty result means nothing was refused, which also holds for a module without entry
// points.
std::optional<std::string> hlsl_refusal(const Library& library, ShaderCompiler compiler, std::string_view wgsl) {
  const auto parsed = wgsl::parse(wgsl);
  if (!parsed) return parsed.error().text();
  for (const auto& entry : wgsl::info(**parsed).entry_points) {
    const auto translation = wgsl::translate(**parsed, entry.name, wgsl::Language::hlsl50);
    if (!translation) return entry.name + ": " + translation.error().text();
    const auto code = compile_hlsl(library, compiler, translation->source, translation->entry_point,
                                   entry.stage == wgsl::Stage::vertex);
    if (!code) return entry.name + ": " + code.error();
  }
  return std::nullopt;
}

}  // namespace gpu::d3d12
