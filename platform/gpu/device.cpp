// The device: its handle's end, object creation with its checks, and the accessors of resources.
#include "platform/base/fatal.hpp"
#include "platform/gpu/front.hpp"

#include <algorithm>
#include <bit>

namespace gpu {
namespace detail {

// Checks descriptors against the device's limits and the rules of each object, then has the back
// end build the object and wraps it in a public handle. A broken rule goes to validation_error,
// which ends in base::fatal, so the code after a check counts on it having held. device_of finds
// the device behind a Device or a Queue, which share one DeviceHandleObject; when that object
// dies, it waits for the GPU and empties the device's lists of pending work. Command lists come
// from a pool in the device: an encoder takes one, and returning it clears it for reuse.
void retain(Object* object) noexcept {
  if (object) object->retain();
}
// Null is accepted, as in retain, so callers need no test for an empty handle.
void release(Object* object) noexcept {
  if (object) object->release();
}

// Builds one line and stops the program with it, for example "gpu validation error: buffer
// 'vertices': no usage". Without a label the quoted part is left out. Callers go on as if this
// never returns.
void validation_error(std::string_view what, std::string_view label, std::string_view message) {
  std::string text = "gpu validation error: ";
  text += what;
  if (!label.empty()) {
    text += " '";
    text += label;
    text += "'";
  }
  text += ": ";
  text += message;
  base::fatal(text);
}

void CommandList::clear() {
  commands.clear();
  color_attachments.clear();
  dynamic_offsets.clear();
  // Drops the references the list held, which may destroy objects whose last user it was.
  keep_alive.clear();
  label.clear();
  pass = PassState{};
  finished = false;
  // Counts up and is not reset with the rest, so a number noted before the clear no longer matches
  // afterwards.
  ++generation;
}

// Returns null when the layout has no such binding. The pointer leads into the layout's own
// entries, so it is good only while the layout lives.
const BindGroupLayoutEntry* BindGroupLayoutBase::find(std::uint32_t binding) const {
  for (const auto& entry : info.entries)
    if (entry.binding == binding) return &entry;
  return nullptr;
}

DeviceBase::~DeviceBase() = default;

// The base version just stores the checked description.
Ref<BindGroupLayoutBase> DeviceBase::create_bind_group_layout(BindGroupLayoutInfo info) {
  return make_ref<BindGroupLayoutBase>(std::move(info));
}
// A fallback for back ends that need no objects of their own; the Direct3D 12 device replaces it
// to fill its descriptor heaps.
Ref<BindGroupBase> DeviceBase::create_bind_group(BindGroupInfo info) { return make_ref<BindGroupBase>(std::move(info)); }
Ref<PipelineLayoutBase> DeviceBase::create_pipeline_layout(PipelineLayoutInfo info) {
  return make_ref<PipelineLayoutBase>(std::move(info));
}

DeviceHandleObject::~DeviceHandleObject() {
  // Nothing can use the queue any more: finish its work and drop what waits on it, so that the
  // objects the device still lists do not keep it alive.
  device->wait_idle();
  // The lists hold references to resources, and Direct3D 12 buffers, textures and bind groups each
  // hold one to the device. Clearing the lists here breaks that circle.
  for (auto& flight : device->in_flight) flight.list->clear();
  device->in_flight.clear();
  device->written_since_submit.clear();
  device->pending_maps.clear();
  device->ready_maps.clear();
}

// The handle must wrap a DeviceHandleObject, as those of Device and Queue do. A handle made
// straight from a DeviceBase, like the one inside a command encoder, does not fit.
DeviceBase& device_of(const SharedHandle& device_or_queue) {
  return *object_of<DeviceHandleObject>(device_or_queue).device;
}

// Hands out the most recently returned list, or a new one if the pool is empty. Ownership passes
// to the caller as a raw pointer, to be given back through return_command_list.
CommandList* take_command_list(DeviceBase& device) {
  if (device.free_lists.empty()) device.free_lists.push_back(std::make_unique<CommandList>());
  CommandList* list = device.free_lists.back().release();
  device.free_lists.pop_back();
  return list;
}

void return_command_list(DeviceBase& device, CommandList* list) {
  // Cleared before it is pooled, so that an idle list keeps no resources alive.
  list->clear();
  // The pool's unique_ptr owns the list again from here, so the same list must not be returned
  // twice.
  device.free_lists.emplace_back(list);
}

}  // namespace detail

using namespace detail;

namespace {

// True when two formats are equal or differ only in sRGB: rgba8_unorm matches rgba8_unorm_srgb but
// not bgra8_unorm. Any other format matches only itself.
bool same_family(TextureFormat a, TextureFormat b) {
  const auto strip = [](TextureFormat f) {
    switch (f) {
    case TextureFormat::rgba8_unorm_srgb: return TextureFormat::rgba8_unorm;
    case TextureFormat::bgra8_unorm_srgb: return TextureFormat::bgra8_unorm;
    default: return f;
    }
  };
  return strip(a) == strip(b);
}

// Halves once per level and stops at 1: a size of 300 at level 2 is 75, and a size of 5 at level 3
// would be 0 and becomes 1.
std::uint32_t mip_size(std::uint32_t size, std::uint32_t level) { return std::max<std::uint32_t>(1, size >> level); }

}  // namespace

// The queue wraps the same object as the device handle, so a Queue kept by itself also keeps that
// object, and with it the device, alive.
Queue Device::queue() const { return Queue(object()); }
// The reference points into the device, so it must not be kept longer than a handle to it.
const Limits& Device::limits() const { return device_of(*this).limits; }
Features Device::features() const { return device_of(*this).features; }
const AdapterInfo& Device::adapter_info() const { return device_of(*this).adapter->info; }

Buffer Device::create_buffer(const BufferDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  const auto fail = [&](std::string_view why) { validation_error("buffer", descriptor.label, why); };
  const auto usage = descriptor.usage;
  if (!any(usage)) fail("no usage");
  if (descriptor.size > device.limits.max_buffer_size) fail("larger than max_buffer_size");
  // The mask removes the permitted flags, so anything left over is an error: map_read with
  // copy_src leaves copy_src and fails. The Direct3D 12 back end relies on this when it picks one
  // heap per buffer.
  if (contains(usage, BufferUsage::map_read) && any(usage & ~(BufferUsage::map_read | BufferUsage::copy_dst)))
    fail("map_read goes only with copy_dst");
  if (contains(usage, BufferUsage::map_write) && any(usage & ~(BufferUsage::map_write | BufferUsage::copy_src)))
    fail("map_write goes only with copy_src");
  // Such a buffer may be filled by an upload when it is unmapped, and the rule keeps that write to
  // whole 4-byte units.
  if (descriptor.mapped_at_creation && descriptor.size % 4 != 0) fail("mapped at creation with a size that is not a multiple of 4");
  Ref<BufferBase> buffer = device.create_buffer(descriptor);
  buffer->device = &device;
  if (descriptor.mapped_at_creation) {
    // These fields describe a write mapping of the whole buffer. The back end's unmap reads them
    // to work out the range that was written, so they must be set before the caller can unmap.
    buffer->mapped = buffer->map_at_creation();
    buffer->map_state = BufferMapState::mapped;
    buffer->map_mode = MapMode::write;
    buffer->map_offset = 0;
  }
  // The local reference is still held here, so the object is alive while the handle takes its own.
  return Buffer(buffer.get());
}

Texture Device::create_texture(const TextureDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  const auto fail = [&](std::string_view why) { validation_error("texture", descriptor.label, why); };
  const auto& size = descriptor.size;
  if (descriptor.dimension != TextureDimension::d2) fail("only 2-D textures are offered");
  if (descriptor.format == TextureFormat::undefined) fail("no format");
  if (!any(descriptor.usage)) fail("no usage");
  // Checked before the mip count, whose bit_width calculation would give 0 levels for an empty
  // size.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) fail("a size of 0");
  if (size.width > device.limits.max_texture_dimension_2d || size.height > device.limits.max_texture_dimension_2d)
    fail("larger than max_texture_dimension_2d");
  if (size.depth_or_array_layers > device.limits.max_texture_array_layers) fail("more layers than max_texture_array_layers");
  // The longer side decides how many halvings reach 1: 1024 by 512 gives bit_width(1024) = 11
  // levels, and 300 by 200 gives 9.
  const std::uint32_t max_mips = std::bit_width(std::max(size.width, size.height));
  if (descriptor.mip_level_count == 0 || descriptor.mip_level_count > max_mips) fail("a mip level count that does not fit the size");
  if (descriptor.sample_count != 1 && descriptor.sample_count != 4) fail("a sample count other than 1 or 4");
  if (descriptor.sample_count > 1) {
    // The Direct3D 12 views count on this: for a multisampled texture they have no field for a mip
    // level.
    if (descriptor.mip_level_count != 1 || size.depth_or_array_layers != 1) fail("multisampled with mips or layers");
    if (!contains(descriptor.usage, TextureUsage::render_attachment)) fail("multisampled without render_attachment usage");
    if (any(descriptor.usage & (TextureUsage::storage_binding | TextureUsage::copy_src | TextureUsage::copy_dst)))
      fail("multisampled with a copy or storage usage");
  }
  if (contains(descriptor.usage, TextureUsage::storage_binding)) fail("storage textures are not offered");
  // View formats are limited to the sRGB twin here, so create_view only has to look a format up in
  // the list.
  for (const auto format : descriptor.view_formats)
    if (!same_family(format, descriptor.format))
      fail(std::string("view format ") + format_name(format) + " does not fit the texture's format");
  // The temporary reference lasts to the end of this statement, so the object is still alive when
  // the handle takes hold of it.
  return Texture(device.create_texture(descriptor).get());
}

Sampler Device::create_sampler(const SamplerDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  const auto fail = [&](std::string_view why) { validation_error("sampler", descriptor.label, why); };
  // Written as negated comparisons so that a NaN, for which every comparison is false, is refused
  // as well.
  if (!(descriptor.lod_min_clamp >= 0.0f) || !(descriptor.lod_max_clamp >= descriptor.lod_min_clamp))
    fail("level-of-detail clamps out of order");
  if (descriptor.max_anisotropy < 1) fail("max_anisotropy below 1");
  // Ratios above 1 select an anisotropic filter in the back end, which has no room for separate
  // nearest choices.
  if (descriptor.max_anisotropy > 1 &&
      (descriptor.mag_filter != FilterMode::linear || descriptor.min_filter != FilterMode::linear ||
       descriptor.mipmap_filter != MipmapFilterMode::linear))
    fail("anisotropy needs linear filters");
  return Sampler(device.create_sampler(descriptor).get());
}

BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  const auto fail = [&](std::string_view why) { validation_error("bind group layout", descriptor.label, why); };
  BindGroupLayoutInfo info{.label = descriptor.label, .entries = descriptor.entries};
  // Sorting puts equal binding numbers side by side for the duplicate test below, and fixes the
  // order in which create_bind_group later lists its entries.
  std::ranges::sort(info.entries, {}, &BindGroupLayoutEntry::binding);
  // The counts run over the whole layout and are not split by visibility, so a vertex-only and a
  // fragment-only entry both count toward the same limit.
  std::uint32_t uniforms = 0, textures = 0, samplers = 0, dynamic = 0;
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    const auto& entry = info.entries[i];
    if (i > 0 && info.entries[i - 1].binding == entry.binding) fail("a binding number used twice");
    if (entry.binding >= device.limits.max_bindings_per_bind_group) fail("a binding number beyond max_bindings_per_bind_group");
    // Refuses both an empty visibility and one with any further stage: the mask strips the two
    // permitted stages and nothing may remain.
    if (!any(entry.visibility) || any(entry.visibility & ~(ShaderStage::vertex | ShaderStage::fragment)))
      fail("a visibility other than vertex and fragment stages");
    if (const auto* buffer = std::get_if<BufferBindingLayout>(&entry.type)) {
      if (buffer->type != BufferBindingType::uniform) fail("storage buffers are not offered");
      ++uniforms;
      // A dynamic uniform buffer counts twice, once as a uniform and once here, because each has
      // its own limit.
      if (buffer->has_dynamic_offset) ++dynamic;
    } else if (const auto* texture = std::get_if<TextureBindingLayout>(&entry.type)) {
      if (texture->view_dimension != TextureViewDimension::d2 || texture->multisampled)
        fail("only single-sampled 2-D textures can be bound");
      ++textures;
    } else {
      ++samplers;
    }
  }
  if (uniforms > device.limits.max_uniform_buffers_per_shader_stage) fail("more uniform buffers than the limit");
  if (textures > device.limits.max_sampled_textures_per_shader_stage) fail("more textures than the limit");
  if (samplers > device.limits.max_samplers_per_shader_stage) fail("more samplers than the limit");
  if (dynamic > device.limits.max_dynamic_uniform_buffers_per_pipeline_layout) fail("more dynamic offsets than the limit");
  // The sorted entries are moved into the layout, so its order can differ from the descriptor's.
  return BindGroupLayout(device.create_bind_group_layout(std::move(info)).get());
}

BindGroup Device::create_bind_group(const BindGroupDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  const auto fail = [&](std::string_view why) { validation_error("bind group", descriptor.label, why); };
  if (!descriptor.layout) fail("no layout");
  auto& layout = object_of<BindGroupLayoutBase>(descriptor.layout);
  // With equal counts, and each layout binding found exactly once below, no entry can be left over
  // that the layout does not know.
  if (descriptor.entries.size() != layout.info.entries.size()) fail("the entries do not match the layout's");
  BindGroupInfo info{.label = descriptor.label, .layout = &layout, .entries = {}};
  info.entries.reserve(layout.info.entries.size());
  // Goes through the layout's sorted slots, not the caller's entries, so the bound entries come
  // out in layout order whatever order the caller used.
  for (const auto& slot : layout.info.entries) {
    const auto found = std::ranges::find(descriptor.entries, slot.binding, &BindGroupEntry::binding);
    // The iterator is dereferenced further down, which is right only because fail does not return.
    if (found == descriptor.entries.end()) fail("binding " + std::to_string(slot.binding) + " of the layout has no entry");
    if (std::ranges::count(descriptor.entries, slot.binding, &BindGroupEntry::binding) > 1)
      fail("binding " + std::to_string(slot.binding) + " given twice");
    const std::string where = "binding " + std::to_string(slot.binding) + ": ";
    BoundEntry bound{.binding = slot.binding, .resource = {}};
    if (const auto* buffer_layout = std::get_if<BufferBindingLayout>(&slot.type)) {
      const auto* binding = std::get_if<BufferBinding>(&found->resource);
      if (!binding || !binding->buffer) fail(where + "the layout wants a buffer");
      auto& buffer = object_of<BufferBase>(binding->buffer);
      if (buffer.destroyed) fail(where + "the buffer is destroyed");
      if (!contains(buffer.info.usage, BufferUsage::uniform)) fail(where + "the buffer has no uniform usage");
      if (binding->offset % device.limits.min_uniform_buffer_offset_alignment != 0)
        fail(where + "an offset that is not a multiple of min_uniform_buffer_offset_alignment");
      // Must come before the next line, where an offset larger than the buffer would make the
      // subtraction wrap round. An offset equal to the size gets through here and fails below as
      // an empty range.
      if (binding->offset > buffer.info.size) fail(where + "an offset beyond the buffer");
      // whole_size means the rest of the buffer: 1024 bytes with an offset of 256 leave 768. The
      // limit checks and the stored entry then use this real size.
      const std::uint64_t size = binding->size == whole_size ? buffer.info.size - binding->offset : binding->size;
      if (size == 0 || binding->offset + size > buffer.info.size) fail(where + "a range outside the buffer");
      if (size < buffer_layout->min_binding_size) fail(where + "a range smaller than the layout's min_binding_size");
      if (size > device.limits.max_uniform_buffer_binding_size) fail(where + "a range larger than max_uniform_buffer_binding_size");
      bound.resource = BoundBuffer{.buffer = &buffer, .offset = binding->offset, .size = size};
    } else if (const auto* sampler_layout = std::get_if<SamplerBindingLayout>(&slot.type)) {
      const auto* sampler = std::get_if<Sampler>(&found->resource);
      if (!sampler || !*sampler) fail(where + "the layout wants a sampler");
      auto& object = object_of<SamplerBase>(*sampler);
      const bool comparison = object.info.compare != CompareFunction::undefined;
      // One linear filter of the three is enough to make the sampler a filtering one.
      const bool filtering = object.info.mag_filter == FilterMode::linear || object.info.min_filter == FilterMode::linear ||
                             object.info.mipmap_filter == MipmapFilterMode::linear;
      // Compares two truths, so it catches both a plain sampler in a comparison slot and a
      // comparison sampler in a plain slot.
      if ((sampler_layout->type == SamplerBindingType::comparison) != comparison) fail(where + "the sampler's comparison does not fit the layout");
      if (sampler_layout->type == SamplerBindingType::non_filtering && filtering) fail(where + "a filtering sampler where the layout wants none");
      bound.resource = Ref<SamplerBase>(&object);
    } else {
      const auto& texture_layout = std::get<TextureBindingLayout>(slot.type);
      const auto* view = std::get_if<TextureView>(&found->resource);
      if (!view || !*view) fail(where + "the layout wants a texture view");
      const auto& texture = object_of<TextureBase>(view->texture());
      if (texture.destroyed) fail(where + "the texture is destroyed");
      if (!contains(texture.info.usage, TextureUsage::texture_binding)) fail(where + "the texture has no texture_binding usage");
      if (view->dimension() != texture_layout.view_dimension) fail(where + "the view's dimension does not fit the layout");
      if ((texture.info.sample_count > 1) != texture_layout.multisampled) fail(where + "the texture's sample count does not fit the layout");
      // Asks about the view's format, not the texture's, because the view's is what the shader
      // reads through.
      const auto facts = format_info(view->format());
      if (texture_layout.sample_type == TextureSampleType::float_filterable && !facts.filterable)
        fail(where + "the layout wants a filterable format");
      // Only depth formats are tested here: a view with depth needs a layout whose sample type is
      // depth.
      if ((texture_layout.sample_type == TextureSampleType::depth) != facts.has_depth && facts.has_depth)
        fail(where + "a depth texture where the layout wants colour");
      // The copied view carries its texture handle, so the bind group keeps the texture object
      // alive.
      bound.resource = *view;
    }
    // The entry is moved from, and a new one is made for the next slot.
    info.entries.push_back(std::move(bound));
  }
  return BindGroup(device.create_bind_group(std::move(info)).get());
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  const auto fail = [&](std::string_view why) { validation_error("pipeline layout", descriptor.label, why); };
  if (descriptor.bind_group_layouts.size() > device.limits.max_bind_groups) fail("more groups than max_bind_groups");
  PipelineLayoutInfo info{.label = descriptor.label, .bind_group_layouts = {}};
  for (const auto& layout : descriptor.bind_group_layouts) {
    // Positions in the list are the group numbers, so a gap is refused and not skipped; skipping
    // would shift the later groups.
    if (!layout) fail("an empty group layout");
    // Holds a reference to each layout, so the caller may drop its handles once the pipeline
    // layout exists.
    info.bind_group_layouts.emplace_back(&object_of<BindGroupLayoutBase>(layout));
  }
  return PipelineLayout(device.create_pipeline_layout(std::move(info)).get());
}

CommandEncoder Device::create_command_encoder(const CommandEncoderDescriptor& descriptor) const {
  DeviceBase& device = device_of(*this);
  CommandEncoder encoder;
  // This handle wraps the DeviceBase itself and not the DeviceHandleObject, so the encoder keeps
  // the device alive but does not hold off the clean-up that runs when the last Device or Queue
  // goes.
  encoder.m_device = SharedHandle(&device);
  // The encoder now owns this list as a raw pointer, and it must find its way back to the pool.
  // Pooled lists were cleared on return, so only the label needs setting.
  encoder.m_list = take_command_list(device);
  encoder.m_list->label = descriptor.label;
  return encoder;
}

// ---- Resource accessors ------------------------------------------------------------------------

std::uint64_t Buffer::size() const { return object_of<BufferBase>(*this).info.size; }
BufferUsage Buffer::usage() const { return object_of<BufferBase>(*this).info.usage; }
// Unlike size and usage, this changes during the buffer's life as it is mapped and unmapped.
BufferMapState Buffer::map_state() const { return object_of<BufferBase>(*this).map_state; }

// These accessors read the description stored at creation, so they still answer after the texture
// has been destroyed.
Extent3D Texture::size() const { return object_of<TextureBase>(*this).info.size; }
std::uint32_t Texture::mip_level_count() const { return object_of<TextureBase>(*this).info.mip_level_count; }
std::uint32_t Texture::sample_count() const { return object_of<TextureBase>(*this).info.sample_count; }
TextureDimension Texture::dimension() const { return object_of<TextureBase>(*this).info.dimension; }
TextureFormat Texture::format() const { return object_of<TextureBase>(*this).info.format; }
TextureUsage Texture::usage() const { return object_of<TextureBase>(*this).info.usage; }

// A view is a checked description that refers to its texture; no back-end object is made here.
// Direct3D 12 descriptors follow later, when a bind group or a render target needs them.
TextureView Texture::create_view(const TextureViewDescriptor& descriptor) const {
  const auto& texture = object_of<TextureBase>(*this);
  const auto fail = [&](std::string_view why) { validation_error("texture view of", texture.info.label, why); };
  if (texture.destroyed) fail("the texture is destroyed");
  TextureView view;
  view.m_texture = *this;
  // An undefined format means the texture's own, which needs no entry in view_formats.
  view.m_format = descriptor.format == TextureFormat::undefined ? texture.info.format : descriptor.format;
  if (view.m_format != texture.info.format && std::ranges::find(texture.info.view_formats, view.m_format) == texture.info.view_formats.end())
    fail(std::string("format ") + format_name(view.m_format) + " is not among the texture's view formats");
  const auto layers = texture.info.size.depth_or_array_layers;
  // This and the layer check must come before the subtractions below, which would wrap round for a
  // base beyond the texture.
  if (descriptor.base_mip_level >= texture.info.mip_level_count) fail("a base mip level beyond the texture");
  if (descriptor.base_array_layer >= layers) fail("a base layer beyond the texture");
  view.m_base_mip_level = descriptor.base_mip_level;
  // A texture of 10 levels viewed from level 3 with all_remaining gets 7 levels.
  view.m_mip_level_count = descriptor.mip_level_count == all_remaining ? texture.info.mip_level_count - descriptor.base_mip_level
                                                                        : descriptor.mip_level_count;
  view.m_base_array_layer = descriptor.base_array_layer;
  view.m_array_layer_count = descriptor.array_layer_count == all_remaining ? layers - descriptor.base_array_layer
                                                                            : descriptor.array_layer_count;
  // all_remaining always passes; this is for counts given outright, including 0.
  if (view.m_mip_level_count == 0 || view.m_base_mip_level + view.m_mip_level_count > texture.info.mip_level_count)
    fail("a mip range outside the texture");
  if (view.m_array_layer_count == 0 || view.m_base_array_layer + view.m_array_layer_count > layers)
    fail("a layer range outside the texture");
  view.m_dimension = descriptor.dimension;
  if (view.m_dimension == TextureViewDimension::undefined)
    view.m_dimension = layers == 1 ? TextureViewDimension::d2 : TextureViewDimension::d2_array;
  // Runs after the default has been filled in, so it covers both a chosen and a derived dimension.
  if (view.m_dimension == TextureViewDimension::d2 && view.m_array_layer_count != 1) fail("a 2-D view of several layers");
  if (view.m_dimension != TextureViewDimension::d2 && view.m_dimension != TextureViewDimension::d2_array)
    fail("only 2-D views are offered");
  view.m_aspect = descriptor.aspect;
  const auto facts = format_info(texture.info.format);
  // Checked against the texture's format, as the aspect picks a part of what is stored.
  if (view.m_aspect == TextureAspect::depth_only && !facts.has_depth) fail("a depth aspect of a format without depth");
  if (view.m_aspect == TextureAspect::stencil_only && !facts.has_stencil) fail("a stencil aspect of a format without stencil");
  return view;
}

// The size of the view's first level, not of the texture: a 1024-wide texture viewed from level 2
// reports 256.
std::uint32_t TextureView::width() const { return mip_size(m_texture.width(), m_base_mip_level); }
std::uint32_t TextureView::height() const { return mip_size(m_texture.height(), m_base_mip_level); }

void Texture::destroy() const {
  auto& texture = object_of<TextureBase>(*this);
  // Tested first, so even a repeated call on a surface's texture is an error.
  if (texture.surface_owned) validation_error("texture", texture.info.label, "a surface's texture cannot be destroyed");
  // A second destroy does nothing, which keeps the back end from releasing the same resource
  // again.
  if (texture.destroyed) return;
  // The object itself lives on while handles refer to it. This mark makes create_view and
  // create_bind_group refuse it from now on.
  texture.destroyed = true;
  texture.destroy();
}

// Hands back the very layout object the pipeline was made with, so bind groups made from it share
// that object and not a copy.
BindGroupLayout RenderPipeline::get_bind_group_layout(std::uint32_t group_index) const {
  const auto& pipeline = object_of<RenderPipelineBase>(*this);
  const auto& layouts = pipeline.info.layout->info.bind_group_layouts;
  // Group numbers start at 0, so a pipeline with two layouts accepts 0 and 1.
  if (group_index >= layouts.size())
    validation_error("render pipeline", pipeline.info.label, "no bind group layout " + std::to_string(group_index));
  return BindGroupLayout(layouts[group_index].get());
}

}  // namespace gpu
