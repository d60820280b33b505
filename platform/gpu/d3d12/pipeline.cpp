// Render pipelines on the Direct3D 12 back end: the root signature made from the pipeline's bind
// group layouts with the translated HLSL's registers, and the pipeline state object.
//
// Root signature: per bind group, one root constant-buffer view per uniform buffer (so dynamic
// offsets are only an address), one descriptor table for its textures and one for its samplers,
// each table laid out in the order of the group layout's entries (the bind group's runs).
#include "platform/gpu/d3d12/objects.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>

namespace gpu::d3d12 {

using namespace detail;

namespace {

// Builds a Direct3D 12 render pipeline from a translated vertex stage, an optional fragment stage
// and the layout they are bound through. create_pipeline_from_hlsl compiles the HLSL, has
// add_stage turn bind group entries into root parameters, makes the root signature, then fills the
// state description through the enum mappings above it and creates the state object. The pipeline
// object also keeps what the state object does not hold: how each group reaches its root
// parameters, the vertex strides and the exact topology. Bytecode, input elements and descriptor
// ranges are handed over by raw pointer, so their vectors must outlive the call that reads them.
DXGI_FORMAT vertex_format(VertexFormat format) {
  switch (format) {
  case VertexFormat::float32: return DXGI_FORMAT_R32_FLOAT;
  case VertexFormat::float32x2: return DXGI_FORMAT_R32G32_FLOAT;
  case VertexFormat::float32x3: return DXGI_FORMAT_R32G32B32_FLOAT;
  case VertexFormat::float32x4: return DXGI_FORMAT_R32G32B32A32_FLOAT;
  case VertexFormat::uint32: return DXGI_FORMAT_R32_UINT;
  case VertexFormat::uint32x2: return DXGI_FORMAT_R32G32_UINT;
  case VertexFormat::uint32x3: return DXGI_FORMAT_R32G32B32_UINT;
  case VertexFormat::uint32x4: return DXGI_FORMAT_R32G32B32A32_UINT;
  case VertexFormat::sint32: return DXGI_FORMAT_R32_SINT;
  case VertexFormat::sint32x2: return DXGI_FORMAT_R32G32_SINT;
  case VertexFormat::sint32x3: return DXGI_FORMAT_R32G32B32_SINT;
  case VertexFormat::sint32x4: return DXGI_FORMAT_R32G32B32A32_SINT;
  case VertexFormat::unorm8x4: return DXGI_FORMAT_R8G8B8A8_UNORM;
  }
  // Reached only by a value outside the cases above. With no default case, a compiler's switch
  // warning can still point at a new format left unmapped.
  return DXGI_FORMAT_UNKNOWN;
}

// Alpha blending takes no colour factors in D3D12: a colour factor there means its alpha.
D3D12_BLEND blend_factor(BlendFactor factor, bool alpha) {
  switch (factor) {
  case BlendFactor::zero: return D3D12_BLEND_ZERO;
  case BlendFactor::one: return D3D12_BLEND_ONE;
  case BlendFactor::src: return alpha ? D3D12_BLEND_SRC_ALPHA : D3D12_BLEND_SRC_COLOR;
  case BlendFactor::one_minus_src: return alpha ? D3D12_BLEND_INV_SRC_ALPHA : D3D12_BLEND_INV_SRC_COLOR;
  case BlendFactor::src_alpha: return D3D12_BLEND_SRC_ALPHA;
  case BlendFactor::one_minus_src_alpha: return D3D12_BLEND_INV_SRC_ALPHA;
  case BlendFactor::dst: return alpha ? D3D12_BLEND_DEST_ALPHA : D3D12_BLEND_DEST_COLOR;
  case BlendFactor::one_minus_dst: return alpha ? D3D12_BLEND_INV_DEST_ALPHA : D3D12_BLEND_INV_DEST_COLOR;
  case BlendFactor::dst_alpha: return D3D12_BLEND_DEST_ALPHA;
  case BlendFactor::one_minus_dst_alpha: return D3D12_BLEND_INV_DEST_ALPHA;
  case BlendFactor::src_alpha_saturated: return D3D12_BLEND_SRC_ALPHA_SAT;
  // The constant comes from the command list's blend factor, not from the pipeline. It needs no
  // alpha variant, since the alpha equation takes the constant's alpha component by itself.
  case BlendFactor::constant: return D3D12_BLEND_BLEND_FACTOR;
  case BlendFactor::one_minus_constant: return D3D12_BLEND_INV_BLEND_FACTOR;
  }
  return D3D12_BLEND_ONE;
}

D3D12_BLEND_OP blend_operation(BlendOperation operation) {
  switch (operation) {
  case BlendOperation::add: return D3D12_BLEND_OP_ADD;
  case BlendOperation::subtract: return D3D12_BLEND_OP_SUBTRACT;
  case BlendOperation::reverse_subtract: return D3D12_BLEND_OP_REV_SUBTRACT;
  case BlendOperation::min: return D3D12_BLEND_OP_MIN;
  case BlendOperation::max: return D3D12_BLEND_OP_MAX;
  }
  return D3D12_BLEND_OP_ADD;
}

D3D12_STENCIL_OP stencil_operation(StencilOperation operation) {
  switch (operation) {
  case StencilOperation::keep: return D3D12_STENCIL_OP_KEEP;
  case StencilOperation::zero: return D3D12_STENCIL_OP_ZERO;
  case StencilOperation::replace: return D3D12_STENCIL_OP_REPLACE;
  case StencilOperation::invert: return D3D12_STENCIL_OP_INVERT;
  // SAT is the clamping form and the plain name wraps: incrementing a stencil value of 255 gives
  // 255 with INCR_SAT and 0 with INCR.
  case StencilOperation::increment_clamp: return D3D12_STENCIL_OP_INCR_SAT;
  case StencilOperation::decrement_clamp: return D3D12_STENCIL_OP_DECR_SAT;
  case StencilOperation::increment_wrap: return D3D12_STENCIL_OP_INCR;
  case StencilOperation::decrement_wrap: return D3D12_STENCIL_OP_DECR;
  }
  return D3D12_STENCIL_OP_KEEP;
}

D3D12_DEPTH_STENCILOP_DESC stencil_face(const StencilFaceState& face) {
  // The order follows D3D12_DEPTH_STENCILOP_DESC: stencil fail, depth fail, pass, compare. The
  // first three share one type, so swapping them would compile without complaint.
  return {stencil_operation(face.fail_op), stencil_operation(face.depth_fail_op), stencil_operation(face.pass_op),
          compare_function(face.compare)};
}

// A face that always passes and keeps the stored value in each outcome has no effect, so the
// stencil test can stay off unless one of the two faces differs from that.
bool stencil_used(const StencilFaceState& face) {
  return face.compare != CompareFunction::always || face.fail_op != StencilOperation::keep ||
         face.depth_fail_op != StencilOperation::keep || face.pass_op != StencilOperation::keep;
}

// Finds the HLSL register the translator gave to a binding, matching the kind as well as group and
// binding. An empty result means this stage's slot list has no such resource, and the caller then
// makes no parameter for it.
std::optional<std::uint32_t> register_of(const std::vector<wgsl::ResourceSlot>& slots, std::uint32_t group, std::uint32_t binding,
                                         wgsl::ResourceKind kind) {
  for (const auto& slot : slots)
    if (slot.group == group && slot.binding == binding && slot.kind == kind) return slot.hlsl_register;
  return std::nullopt;
}

// The comparison depends on order: the same slots listed differently count as different. That
// costs extra root parameters but stays correct, as each stage then gets its own.
bool same_slots(const std::vector<wgsl::ResourceSlot>& a, const std::vector<wgsl::ResourceSlot>& b) {
  return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
    return x.group == y.group && x.binding == y.binding && x.kind == y.kind && x.hlsl_register == y.hlsl_register;
  });
}

// The root signature's parameters, and how each bind group reaches them.
struct RootLayout {
  std::vector<D3D12_ROOT_PARAMETER> parameters;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> tables;  // reserved up front: parameters point into them
  // Indexed by bind group. Each RootBinding holds its kind, the root parameter's index, the layout
  // entry it reads (0 for a table) and the dynamic offset's index (-1 for none).
  std::array<std::vector<RootBinding>, 4> groups;
};

// Appends the parameters for one set of slots, and may run twice on the same root. A uniform
// buffer used by two stages with separate slots then has two entries in its group, with different
// parameter indices but the same entry and dynamic index, so both must be set when the group is
// bound. The layout may have at most four groups, the size of root.groups.
void add_stage(RootLayout& root, const PipelineLayoutInfo& layout, const std::vector<wgsl::ResourceSlot>& slots,
               D3D12_SHADER_VISIBILITY visibility, ShaderStage stages) {
  for (std::uint32_t g = 0; g < layout.bind_group_layouts.size(); ++g) {
    const auto& entries = layout.bind_group_layouts[g]->info.entries;
    std::vector<D3D12_DESCRIPTOR_RANGE> views, samplers;
    std::uint32_t view_position = 0, sampler_position = 0, dynamic = 0;
    for (std::uint32_t e = 0; e < entries.size(); ++e) {
      const auto& entry = entries[e];
      const bool seen = any(entry.visibility & stages);
      if (const auto* buffer = std::get_if<BufferBindingLayout>(&entry.type)) {
        // Counted before the skip below, so a dynamic buffer the stage doesn't use still takes up
        // its offset. With dynamic buffers A and B and only B used, B keeps index 1 and reads the
        // second offset rather than the first.
        const std::int32_t dynamic_index = buffer->has_dynamic_offset ? static_cast<std::int32_t>(dynamic++) : -1;
        const auto reg = register_of(slots, g, entry.binding, wgsl::ResourceKind::uniform_buffer);
        // Needs both the layout's visibility and a register in the shader; otherwise no root
        // parameter is spent on the entry.
        if (!seen || !reg) continue;
        D3D12_ROOT_PARAMETER parameter{};
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
        // The second value is the register space, 0 here as in the descriptor ranges below.
        parameter.Descriptor = {*reg, 0};
        parameter.ShaderVisibility = visibility;
        // The parameter's index is the list's size before the push, so this line must come before
        // the push_back that follows.
        root.groups[g].push_back({RootBinding::Kind::uniform, static_cast<std::uint32_t>(root.parameters.size()), e, dynamic_index});
        root.parameters.push_back(parameter);
      } else if (std::holds_alternative<TextureBindingLayout>(entry.type)) {
        // The position advances for each texture in the layout, used or not, because the bind
        // group's descriptors follow the layout. If the first texture is unused and the second has
        // register t0, the range is register 0 at table offset 1.
        const std::uint32_t position = view_position++;
        const auto reg = register_of(slots, g, entry.binding, wgsl::ResourceKind::texture_2d_float);
        if (seen && reg) views.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, *reg, 0, position});
      } else {
        const std::uint32_t position = sampler_position++;
        const auto reg = register_of(slots, g, entry.binding, wgsl::ResourceKind::sampler);
        // Samplers have their own position count and their own table, since D3D12 doesn't allow
        // samplers to share a table with shader resource views.
        if (seen && reg) samplers.push_back({D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, *reg, 0, position});
      }
    }
    const auto add_table = [&](std::vector<D3D12_DESCRIPTOR_RANGE>& ranges, RootBinding::Kind kind) {
      // A table without ranges gets no root parameter, so a group may end up with a view table, a
      // sampler table, both or neither.
      if (ranges.empty()) return;
      root.tables.push_back(std::move(ranges));
      D3D12_ROOT_PARAMETER parameter{};
      parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
      // Points at the range storage now owned by root.tables, which must stay alive and unchanged
      // until the root signature is serialized.
      parameter.DescriptorTable = {static_cast<UINT>(root.tables.back().size()), root.tables.back().data()};
      parameter.ShaderVisibility = visibility;
      root.groups[g].push_back({kind, static_cast<std::uint32_t>(root.parameters.size()), 0, -1});
      root.parameters.push_back(parameter);
    };
    add_table(views, RootBinding::Kind::view_table);
    add_table(samplers, RootBinding::Kind::sampler_table);
  }
}

}  // namespace

Ref<RenderPipelineBase> D3d12Device::create_pipeline_from_hlsl(RenderPipelineInfo info, const StageSource& vertex,
                                                               const std::optional<StageSource>& fragment) {
  auto pipeline = make_ref<D3d12Pipeline>(std::move(info));
  // info has been moved from by now, so everything below reads the pipeline's own copy.
  const auto& pipeline_info = pipeline->info;
  // The code after each check relies on fail not returning: a failed compile, for one, is followed
  // directly by a read of its result.
  const auto fail = [&](std::string_view why) { validation_error("render pipeline", pipeline_info.label, why); };

  const auto& library = *m_adapter->library;
  auto vertex_code = compile_hlsl(library, m_compiler, vertex.source, vertex.entry_point, true);
  if (!vertex_code) fail("vertex entry point '" + vertex.entry_point + "' does not compile: " + vertex_code.error());
  // Declared outside the block because desc.PS points into it until the pipeline state is created.
  // It stays empty without a fragment stage.
  std::vector<std::byte> fragment_code;
  if (fragment) {
    auto code = compile_hlsl(library, m_compiler, fragment->source, fragment->entry_point, false);
    if (!code) fail("fragment entry point '" + fragment->entry_point + "' does not compile: " + code.error());
    fragment_code = std::move(*code);
  }

  // Both stages share parameters when they number their registers alike (one module).
  RootLayout root;
  // The upper bound: two add_stage calls, two tables per group and four groups make 16 tables.
  root.tables.reserve(2 * 2 * 4);
  const auto& layout = pipeline_info.layout->info;
  // With no fragment stage, or with equal slots, one set of parameters visible to all stages is
  // enough. Otherwise the same binding may have different registers per stage, so each stage gets
  // parameters visible to it alone and registers cannot clash.
  if (!fragment || same_slots(vertex.slots, fragment->slots)) {
    add_stage(root, layout, vertex.slots, D3D12_SHADER_VISIBILITY_ALL, ShaderStage::vertex | ShaderStage::fragment);
  } else {
    add_stage(root, layout, vertex.slots, D3D12_SHADER_VISIBILITY_VERTEX, ShaderStage::vertex);
    add_stage(root, layout, fragment->slots, D3D12_SHADER_VISIBILITY_PIXEL, ShaderStage::fragment);
  }
  D3D12_ROOT_SIGNATURE_DESC root_desc{};
  root_desc.NumParameters = static_cast<UINT>(root.parameters.size());
  root_desc.pParameters = root.parameters.data();
  // Without this flag a pipeline with an input layout would be refused against this root
  // signature.
  root_desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
  Com<ID3DBlob> serialized, errors;
  // Version 1 goes with the plain D3D12_ROOT_PARAMETER and D3D12_DESCRIPTOR_RANGE structures used
  // here; later versions take other structures with flags.
  HRESULT result = library.serialize_root_signature(&root_desc, D3D_ROOT_SIGNATURE_VERSION_1, serialized.put(), errors.put());
  if (FAILED(result)) {
    std::string why = "its root signature cannot be made: " + hresult_text(result);
    if (errors) why += ": " + std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    fail(why);
  }
  result = d3d()->CreateRootSignature(0, serialized->GetBufferPointer(), serialized->GetBufferSize(), __uuidof(ID3D12RootSignature),
                                      reinterpret_cast<void**>(pipeline->root_signature.put()));
  if (FAILED(result)) fail("Direct3D 12 refused its root signature: " + hresult_text(result));
  pipeline->groups = std::move(root.groups);

  // Vertex input: every attribute reads TEXCOORD<location>, as the translator names them.
  std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
  for (std::uint32_t slot = 0; slot < pipeline_info.vertex_buffers.size(); ++slot) {
    const auto& buffer = pipeline_info.vertex_buffers[slot];
    // D3D12 takes the stride with the vertex buffer view, not with the pipeline state, so it is
    // kept on the pipeline. The slot is the buffer's index in the list.
    pipeline->strides[slot] = static_cast<std::uint32_t>(buffer.array_stride);
    // The step rate in the elements below must be 0 for per-vertex data; 1 advances the data once
    // per instance. A float32x2 at location 3 of an instanced buffer 1 becomes TEXCOORD3,
    // R32G32_FLOAT, slot 1, step rate 1.
    const bool instanced = buffer.step_mode == VertexStepMode::instance;
    for (const auto& attribute : buffer.attributes)
      elements.push_back({"TEXCOORD", attribute.shader_location, vertex_format(attribute.format), slot,
                          static_cast<UINT>(attribute.offset),
                          instanced ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
                          instanced ? 1u : 0u});
  }

  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = pipeline->root_signature.get();
  desc.VS = {vertex_code->data(), vertex_code->size()};
  if (fragment) desc.PS = {fragment_code.data(), fragment_code.size()};
  desc.InputLayout = {elements.data(), static_cast<UINT>(elements.size())};

  const auto& primitive = pipeline_info.primitive;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = primitive.cull_mode == CullMode::front  ? D3D12_CULL_MODE_FRONT
                                  : primitive.cull_mode == CullMode::back ? D3D12_CULL_MODE_BACK
                                                                          : D3D12_CULL_MODE_NONE;
  desc.RasterizerState.FrontCounterClockwise = primitive.front_face == FrontFace::ccw;
  // The sense is reversed. It has to be set, because the zeroed description would leave depth
  // clipping off.
  desc.RasterizerState.DepthClipEnable = !primitive.unclipped_depth;
  desc.RasterizerState.MultisampleEnable = pipeline_info.multisample.count > 1;
  // D3D12 keeps the depth bias in the rasterizer state, so this part of the depth settings is
  // applied apart from the rest further down.
  if (const auto& depth = pipeline_info.depth_stencil) {
    desc.RasterizerState.DepthBias = depth->depth_bias;
    desc.RasterizerState.DepthBiasClamp = depth->depth_bias_clamp;
    desc.RasterizerState.SlopeScaledDepthBias = depth->depth_bias_slope_scale;
  }
  // The state object takes only the class of primitive, while list or strip is set on the command
  // list; hence the exact topology is stored on the pipeline.
  switch (primitive.topology) {
  case PrimitiveTopology::point_list:
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    pipeline->topology = D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
    break;
  case PrimitiveTopology::line_list:
  case PrimitiveTopology::line_strip:
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    pipeline->topology = primitive.topology == PrimitiveTopology::line_list ? D3D_PRIMITIVE_TOPOLOGY_LINELIST : D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
    break;
  case PrimitiveTopology::triangle_list:
  case PrimitiveTopology::triangle_strip:
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    pipeline->topology =
        primitive.topology == PrimitiveTopology::triangle_list ? D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST : D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
    break;
  }
  // The cut value must match the index width for strips to restart. Any other setting leaves the
  // zeroed value, which disables the cut.
  if (primitive.strip_index_format == IndexFormat::uint16) desc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF;
  if (primitive.strip_index_format == IndexFormat::uint32) desc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFFFFFF;

  // Without this D3D12 would apply the first target's blend state to all targets.
  desc.BlendState.IndependentBlendEnable = TRUE;
  desc.BlendState.AlphaToCoverageEnable = pipeline_info.multisample.alpha_to_coverage_enabled;
  desc.NumRenderTargets = static_cast<UINT>(pipeline_info.targets.size());
  for (std::size_t i = 0; i < pipeline_info.targets.size(); ++i) {
    const auto& target = pipeline_info.targets[i];
    desc.RTVFormats[i] = dxgi_formats(target.format).target;
    auto& blend = desc.BlendState.RenderTarget[i];
    // The bits pass through unchanged, so write_mask must use D3D12's values: red 1, green 2, blue
    // 4, alpha 8.
    blend.RenderTargetWriteMask = static_cast<UINT8>(std::to_underlying(target.write_mask));
    if (target.blend) {
      blend.BlendEnable = TRUE;
      blend.SrcBlend = blend_factor(target.blend->color.src_factor, false);
      blend.DestBlend = blend_factor(target.blend->color.dst_factor, false);
      blend.BlendOp = blend_operation(target.blend->color.operation);
      blend.SrcBlendAlpha = blend_factor(target.blend->alpha.src_factor, true);
      blend.DestBlendAlpha = blend_factor(target.blend->alpha.dst_factor, true);
      blend.BlendOpAlpha = blend_operation(target.blend->alpha.operation);
    } else {
      // Blending stays disabled from the zeroed description. These fields still get real values,
      // source times one plus destination times zero, because 0 is not a valid D3D12 blend factor
      // or operation.
      blend.SrcBlend = blend.SrcBlendAlpha = D3D12_BLEND_ONE;
      blend.DestBlend = blend.DestBlendAlpha = D3D12_BLEND_ZERO;
      blend.BlendOp = blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    }
    blend.LogicOp = D3D12_LOGIC_OP_NOOP;
  }

  if (const auto& depth = pipeline_info.depth_stencil) {
    const auto facts = format_info(depth->format);
    desc.DSVFormat = dxgi_formats(depth->format).target;
    auto& state = desc.DepthStencilState;
    // D3D12 writes depth only while the depth test is on, so writing with compare always still
    // needs it. It is off when nothing is written and the compare always passes, or when the
    // format has no depth.
    state.DepthEnable = facts.has_depth && (depth->depth_write_enabled || depth->depth_compare != CompareFunction::always);
    state.DepthWriteMask = depth->depth_write_enabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    state.DepthFunc = compare_function(depth->depth_compare);
    // One switch covers both faces, so a single face in use turns the test on for both; the other
    // face then runs with its own settings.
    state.StencilEnable = facts.has_stencil && (stencil_used(depth->stencil_front) || stencil_used(depth->stencil_back));
    // Stencil values have 8 bits, so the cast keeps the low byte: 0xFFFFFFFF becomes 0xFF.
    state.StencilReadMask = static_cast<UINT8>(depth->stencil_read_mask);
    state.StencilWriteMask = static_cast<UINT8>(depth->stencil_write_mask);
    state.FrontFace = stencil_face(depth->stencil_front);
    state.BackFace = stencil_face(depth->stencil_back);
  }
  // Must be set even without multisampling: a mask of 0 would discard every sample and nothing
  // would be drawn.
  desc.SampleMask = pipeline_info.multisample.mask;
  desc.SampleDesc.Count = pipeline_info.multisample.count;

  result = d3d()->CreateGraphicsPipelineState(&desc, __uuidof(ID3D12PipelineState), reinterpret_cast<void**>(pipeline->state.put()));
  if (FAILED(result)) fail("Direct3D 12 refused its pipeline state: " + hresult_text(result));
  return Ref<RenderPipelineBase>(std::move(pipeline));
}

}  // namespace gpu::d3d12
