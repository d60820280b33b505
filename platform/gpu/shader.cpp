// Shader modules from WGSL and the render pipelines made of them: entry points, vertex inputs,
// colour outputs and bindings are checked against the module's own description.
#include "platform/gpu/front.hpp"
#include "platform/gpu/wgsl/translate.hpp"

#include <algorithm>
#include <map>

namespace gpu {

using namespace detail;

namespace {

using WgslKind = wgsl::ResourceKind;

// Turns WGSL source into module objects and builds render pipelines by comparing a descriptor with
// what the parsed modules declare. find_entry picks the entry point of each stage; its inputs are
// matched with the vertex attributes and its outputs with the colour targets. used_resources then
// merges the bindings of both stages, which are either checked against the given layout or turned
// into a derived one. The pipeline itself is created last, once every check has passed. As
// validation_error is relied on not to return, later steps use pointers and indices that earlier
// checks have covered.
const wgsl::EntryPoint* find_entry(const wgsl::ModuleInfo& info, std::string_view name, wgsl::Stage stage,
                                   std::string_view label, std::string_view stage_name) {
  const wgsl::EntryPoint* found = nullptr;
  std::size_t count = 0;
  for (const auto& entry : info.entry_points) {
    if (entry.stage != stage) continue;
    ++count;
    // With an empty name each entry of the stage overwrites the last, so the result is only
    // meaningful when there is exactly one; the count test below rejects the rest.
    if (name.empty() || entry.name == name) found = &entry;
  }
  if (name.empty() && count > 1)
    validation_error("render pipeline", label, std::string("the module has several ") + std::string(stage_name) + " entry points; name one");
  // Callers dereference the result without a test, so a null must never get past this line.
  if (!found) validation_error("render pipeline", label, std::string("no ") + std::string(stage_name) + " entry point '" + std::string(name) + "'");
  return found;
}

// Reduces a format to its component type, which is all the input check compares. The number of
// components plays no part: uint32 and uint32x3 both give u32. Formats not listed count as f32, so
// a new integer format has to be added above the default.
wgsl::ScalarKind scalar_of(VertexFormat format) {
  switch (format) {
  case VertexFormat::uint32:
  case VertexFormat::uint32x2:
  case VertexFormat::uint32x3:
  case VertexFormat::uint32x4: return wgsl::ScalarKind::u32;
  case VertexFormat::sint32:
  case VertexFormat::sint32x2:
  case VertexFormat::sint32x3:
  case VertexFormat::sint32x4: return wgsl::ScalarKind::i32;
  default: return wgsl::ScalarKind::f32;
  }
}

// Tells whether a layout entry can serve a shader resource of this kind. Visibility and buffer
// size are checked separately by the caller.
bool kind_fits(WgslKind kind, const BindGroupLayoutEntry& entry) {
  switch (kind) {
  case WgslKind::uniform_buffer: return std::holds_alternative<BufferBindingLayout>(entry.type);
  case WgslKind::texture_2d_float: {
    const auto* texture = std::get_if<TextureBindingLayout>(&entry.type);
    // A float texture in the shader fits both filterable and unfilterable float entries; other
    // sample types are refused.
    return texture && (texture->sample_type == TextureSampleType::float_filterable ||
                       texture->sample_type == TextureSampleType::unfilterable_float);
  }
  case WgslKind::sampler: return std::holds_alternative<SamplerBindingLayout>(entry.type);
  }
  return false;
}

// The resource pointer borrows from a module's ModuleInfo, so a StageUse must not outlive that
// module.
struct StageUse {
  const wgsl::Resource* resource;
  ShaderStage stages;
};

// The resources the pipeline's stages use, each with the stages that use it.
std::vector<StageUse> used_resources(const wgsl::ModuleInfo& vertex, const wgsl::ModuleInfo* fragment) {
  std::vector<StageUse> uses;
  // Merges by group and binding, so each pair appears once. If both stages use binding (0, 1), the
  // result is one entry with both stage flags, not two entries.
  const auto add = [&](const wgsl::Resource& resource, ShaderStage stage) {
    for (auto& use : uses)
      if (use.resource->group == resource.group && use.resource->binding == resource.binding) {
        use.stages |= stage;
        return;
      }
    uses.push_back({&resource, stage});
  };
  for (const auto& resource : vertex.resources)
    if (resource.used_by_vertex) add(resource, ShaderStage::vertex);
  // A pipeline without a fragment stage passes null here. If both stages share one module, the
  // same resource list is walked twice, each time under the other stage's flag.
  if (fragment)
    for (const auto& resource : fragment->resources)
      if (resource.used_by_fragment) add(resource, ShaderStage::fragment);
  return uses;
}

}  // namespace

ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& descriptor) const {
  (void)device_of(*this);
  auto parsed = wgsl::parse(descriptor.wgsl);
  // Invalid source ends here with the parser's own message, so every ShaderModuleBase made below
  // holds a parsed module.
  if (!parsed) validation_error("shader module", descriptor.label, parsed.error().text());
  auto module = make_ref<ShaderModuleBase>();
  module->label = descriptor.label;
  module->module = std::move(*parsed);
  return ShaderModule(module.get());
}

// The checks run from the vertex stage through the fragment stage and fixed state to the bindings.
// Later parts depend on earlier ones: the binding part needs the ModuleInfo of both stages, and
// the final description needs the resolved entry points.
RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  const auto& label = descriptor.label;
  const auto fail = [&](std::string_view why) { validation_error("render pipeline", label, why); };
  const auto& limits = device.limits;

  if (!descriptor.vertex.module) fail("no vertex module");
  auto& vertex_module = object_of<ShaderModuleBase>(descriptor.vertex.module);
  const auto& vertex_info = wgsl::info(*vertex_module.module);
  const auto* vertex_entry = find_entry(vertex_info, descriptor.vertex.entry_point, wgsl::Stage::vertex, label, "vertex");

  // Vertex buffers and the entry point's inputs.
  if (descriptor.vertex.buffers.size() > limits.max_vertex_buffers) fail("more vertex buffers than max_vertex_buffers");
  // One map for all vertex buffers, because shader locations are shared between them. A failed
  // emplace therefore catches a location repeated in another buffer as well as in the same one.
  std::map<std::uint32_t, VertexFormat> attributes;
  for (const auto& buffer : descriptor.vertex.buffers) {
    if (buffer.array_stride > limits.max_vertex_buffer_array_stride) fail("a stride beyond max_vertex_buffer_array_stride");
    if (buffer.array_stride % 4 != 0) fail("a stride that is not a multiple of 4");
    for (const auto& attribute : buffer.attributes) {
      const auto bytes = vertex_format_bytes(attribute.format);
      if (attribute.offset % 4 != 0) fail("an attribute offset that is not a multiple of 4");
      // A stride of 0 gives no element end to compare with, so the test is skipped. With stride
      // 16, a uint32x3 attribute of 12 bytes fits at offset 4 but not at 8, where it would end at
      // 20.
      if (buffer.array_stride != 0 && attribute.offset + bytes > buffer.array_stride) fail("an attribute reaching past its stride");
      if (attribute.shader_location >= limits.max_vertex_attributes) fail("a shader location beyond max_vertex_attributes");
      if (!attributes.emplace(attribute.shader_location, attribute.format).second) fail("a shader location used twice");
    }
  }
  // Only the inputs need a partner; an attribute that the entry point does not read is allowed.
  for (const auto& input : vertex_entry->inputs) {
    const auto found = attributes.find(input.location);
    if (found == attributes.end()) fail("vertex input " + std::to_string(input.location) + " has no attribute");
    if (scalar_of(found->second) != input.scalar) fail("vertex input " + std::to_string(input.location) + " has another scalar type than its attribute");
  }

  // Fragment stage and colour targets.
  const wgsl::ModuleInfo* fragment_info = nullptr;
  // Stays null for a pipeline without a fragment stage, and the description built at the end tests
  // for that.
  const wgsl::EntryPoint* fragment_entry = nullptr;
  ShaderModuleBase* fragment_module = nullptr;
  if (descriptor.fragment) {
    if (!descriptor.fragment->module) fail("no fragment module");
    fragment_module = &object_of<ShaderModuleBase>(descriptor.fragment->module);
    fragment_info = &wgsl::info(*fragment_module->module);
    fragment_entry = find_entry(*fragment_info, descriptor.fragment->entry_point, wgsl::Stage::fragment, label, "fragment");
    const auto& targets = descriptor.fragment->targets;
    if (targets.size() > limits.max_color_attachments) fail("more colour targets than max_color_attachments");
    for (const auto& target : targets) {
      // An undefined format is a gap in the target list. It stays in place so that the index of
      // each later target still equals its output location.
      if (target.format == TextureFormat::undefined) continue;
      const auto facts = format_info(target.format);
      if (facts.block_bytes == 0) fail("a colour target of a depth or stencil format");
    }
    for (const auto& output : fragment_entry->outputs) {
      // The bounds test must come first, as the location is used as an index right after it. A
      // target that no output writes is accepted.
      if (output.location >= targets.size() || targets[output.location].format == TextureFormat::undefined)
        fail("fragment output " + std::to_string(output.location) + " has no colour target");
      if (output.scalar != wgsl::ScalarKind::f32) fail("only float colour outputs are offered");
    }
  }
  if (descriptor.depth_stencil) {
    const auto facts = format_info(descriptor.depth_stencil->format);
    if (!facts.has_depth && !facts.has_stencil) fail("a depth-stencil state without a depth or stencil format");
    // A stencil-only format is accepted only with depth turned off in effect: no depth writes and
    // a comparison that always passes.
    if (!facts.has_depth && (descriptor.depth_stencil->depth_write_enabled ||
                             descriptor.depth_stencil->depth_compare != CompareFunction::always))
      fail("depth testing on a format without depth");
  }
  if (descriptor.multisample.count != 1 && descriptor.multisample.count != 4) fail("a sample count other than 1 or 4");
  if (descriptor.primitive.strip_index_format != IndexFormat::undefined &&
      descriptor.primitive.topology != PrimitiveTopology::line_strip &&
      descriptor.primitive.topology != PrimitiveTopology::triangle_strip)
    fail("a strip index format for a list topology");

  // Bindings: the given layout must hold what the stages use; without one, it is derived.
  const auto uses = used_resources(vertex_info, fragment_info);
  Ref<PipelineLayoutBase> layout;
  if (descriptor.layout) {
    layout = &object_of<PipelineLayoutBase>(descriptor.layout);
    for (const auto& use : uses) {
      const auto& resource = *use.resource;
      const std::string where = "binding (" + std::to_string(resource.group) + ", " + std::to_string(resource.binding) + ") '" + resource.name + "': ";
      // Keeps the group index in range for the lookup on the next line.
      if (resource.group >= layout->info.bind_group_layouts.size()) fail(where + "its group is not in the layout");
      const auto* entry = layout->info.bind_group_layouts[resource.group]->find(resource.binding);
      if (!entry) fail(where + "the layout does not hold it");
      if (!kind_fits(resource.kind, *entry)) fail(where + "the layout holds another kind of resource");
      // The layout may show the binding to more stages than use it, but not to fewer: a resource
      // used by both stages fails on an entry visible to the vertex stage alone.
      if (!contains(entry->visibility, use.stages)) fail(where + "the layout does not show it to every stage that uses it");
      // A min_binding_size of 0 in the layout states no minimum, so there is nothing to compare
      // here. Otherwise it must cover the shader's need: 64 against 80 fails, 96 against 80
      // passes.
      if (const auto* buffer = std::get_if<BufferBindingLayout>(&entry->type);
          buffer && buffer->min_binding_size != 0 && buffer->min_binding_size < resource.min_binding_size)
        fail(where + "the layout's min_binding_size is smaller than the shader's struct");
    }
  } else {
    std::uint32_t group_count = 0;
    // Groups are counted up to the highest index in use, so gaps count too: groups 0 and 2 give 3.
    // If no resource is used, the count stays 0 and the derived layout has no groups.
    for (const auto& use : uses) group_count = std::max(group_count, use.resource->group + 1);
    if (group_count > limits.max_bind_groups) fail("the shaders use more groups than max_bind_groups");
    PipelineLayoutInfo derived{.label = label, .bind_group_layouts = {}};
    // A group's position in the derived list is its index, so an unused group in a gap still gets
    // a layout, with no entries.
    for (std::uint32_t group = 0; group < group_count; ++group) {
      BindGroupLayoutInfo entries{.label = label, .entries = {}};
      for (const auto& use : uses) {
        if (use.resource->group != group) continue;
        // Visibility is exactly the set of stages that use the binding.
        BindGroupLayoutEntry entry{.binding = use.resource->binding, .visibility = use.stages, .type = {}};
        switch (use.resource->kind) {
        // The shader's own minimum size goes into the layout, so the derived entry asks for as
        // much as the shader needs.
        case WgslKind::uniform_buffer: entry.type = BufferBindingLayout{.min_binding_size = use.resource->min_binding_size}; break;
        case WgslKind::texture_2d_float: entry.type = TextureBindingLayout{}; break;
        case WgslKind::sampler: entry.type = SamplerBindingLayout{}; break;
        }
        entries.entries.push_back(entry);
      }
      // The uses arrive with the vertex stage's first and then those only the fragment stage has,
      // so the bindings may be out of order: vertex 0 and 3 followed by fragment 1 become 0, 1, 3.
      std::ranges::sort(entries.entries, {}, &BindGroupLayoutEntry::binding);
      derived.bind_group_layouts.push_back(device.create_bind_group_layout(std::move(entries)));
    }
    layout = device.create_pipeline_layout(std::move(derived));
  }

  // Entry points are stored by the name found in the module, as the descriptor's name may be
  // empty. From here on the back end works from this description alone.
  RenderPipelineInfo info{
      .label = label,
      .layout = layout,
      .vertex_module = &vertex_module,
      .vertex_entry_point = vertex_entry->name,
      .vertex_buffers = descriptor.vertex.buffers,
      .primitive = descriptor.primitive,
      .depth_stencil = descriptor.depth_stencil,
      .multisample = descriptor.multisample,
      .fragment_module = fragment_module,
      .fragment_entry_point = fragment_entry ? fragment_entry->name : std::string(),
      .targets = descriptor.fragment ? descriptor.fragment->targets : std::vector<ColorTargetState>{},
  };
  return RenderPipeline(device.create_render_pipeline(std::move(info)).get());
}

}  // namespace gpu
