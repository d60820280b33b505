// Command encoders, render passes and command buffers: each call is checked against the pass
// state and recorded into the encoder's pooled command list.
#include "platform/gpu/front.hpp"

#include <algorithm>

namespace gpu {

using namespace detail;

namespace {

// Reports under the list's label and does not return. The checks below rely on that: the code
// after a failed check is not reached, so they need no return of their own.
[[noreturn]] void encoder_error(const CommandList& list, std::string_view why) {
  validation_error("command encoder", list.label, why);
}

// Entry check of the render pass methods. The pass encoder holds only a pointer to a pooled list,
// so the generation it stored at begin_render_pass is compared with the list's present one. If
// they differ, the list no longer belongs to this pass, and its state must not be read as such;
// hence this test precedes the one for an open pass.
CommandList& open_pass(CommandList* list, std::uint64_t generation) {
  if (!list) validation_error("render pass", "", "used after end() or moved from");
  if (list->generation != generation) validation_error("render pass", "", "used after its command encoder was finished or dropped");
  if (!list->pass.open) encoder_error(*list, "the render pass has ended");
  return *list;
}

// Counterpart of open_pass for the command encoder's own methods. The list is null after finish()
// or a move, and while a pass is open only the pass encoder may record, so copies and a second
// pass have to wait for end().
CommandList& idle_encoder(CommandList* list) {
  if (!list) validation_error("command encoder", "", "used after finish() or moved from");
  if (list->pass.open) encoder_error(*list, "used while a render pass is open");
  return *list;
}

// Two layouts made separately still fit each other if their entries agree in binding, visibility
// and type. Entries are compared position by position, so their order counts. The identity test
// first spares the loop in the common case of a shared layout.
bool layouts_compatible(const BindGroupLayoutBase& a, const BindGroupLayoutBase& b) {
  if (&a == &b) return true;
  if (a.info.entries.size() != b.info.entries.size()) return false;
  for (std::size_t i = 0; i < a.info.entries.size(); ++i) {
    const auto& x = a.info.entries[i];
    const auto& y = b.info.entries[i];
    if (x.binding != y.binding || x.visibility != y.visibility || x.type != y.type) return false;
  }
  return true;
}

// Run at each draw and not when state is set, because pipeline, groups and buffers may be set in
// any order, and groups set earlier stay in place when the pipeline changes.
void check_draw_state(const CommandList& list) {
  const auto& pass = list.pass;
  if (!pass.pipeline) encoder_error(list, "draw without a pipeline");
  const auto& pipeline = pass.pipeline->info;
  const auto& layouts = pipeline.layout->info.bind_group_layouts;
  for (std::size_t group = 0; group < layouts.size(); ++group) {
    // A group whose layout has no entries gives the shader nothing to read, so it need not be
    // bound.
    if (layouts[group]->info.entries.empty()) continue;
    if (!pass.groups[group]) encoder_error(list, "draw without bind group " + std::to_string(group));
    if (!layouts_compatible(*pass.groups[group]->info.layout, *layouts[group]))
      encoder_error(list, "bind group " + std::to_string(group) + " does not fit the pipeline's layout");
  }
  // A stored size of 0 means that the slot was not set, since set_vertex_buffer records the size
  // plus one. Slots without attributes are not read and may stay empty.
  for (std::size_t slot = 0; slot < pipeline.vertex_buffers.size(); ++slot)
    if (!pipeline.vertex_buffers[slot].attributes.empty() && pass.vertex_buffer_sizes[slot] == 0)
      encoder_error(list, "draw without vertex buffer " + std::to_string(slot));
}

// Shared by colour attachments, resolve targets and depth attachments; role only opens the
// message. An attachment must be exactly one mip level of one layer, since a pass draws into a
// single image.
void check_view_usable(const CommandList& list, const TextureView& view, std::string_view role) {
  const auto& texture = object_of<TextureBase>(view.texture());
  // The strings are put together inside the lambda, so a view that passes costs no allocation for
  // messages.
  const auto fail = [&](std::string_view why) { encoder_error(list, std::string(role) + ": " + std::string(why)); };
  if (texture.destroyed) fail("the texture is destroyed");
  if (!contains(texture.info.usage, TextureUsage::render_attachment)) fail("the texture has no render_attachment usage");
  if (view.mip_level_count() != 1 || view.array_layer_count() != 1) fail("a view of more than one mip level or layer");
}

}  // namespace

// ---- Command encoder ---------------------------------------------------------------------------

CommandEncoder::CommandEncoder(CommandEncoder&& other) noexcept
    : m_device(std::move(other.m_device)), m_list(std::exchange(other.m_list, nullptr)) {}
// The list held so far goes back to its device before m_device is overwritten, as it has to return
// to the device it came from. Without the self test, an encoder assigned to itself would give away
// the list it is still using.
CommandEncoder& CommandEncoder::operator=(CommandEncoder&& other) noexcept {
  if (this != &other) {
    if (m_list) return_command_list(object_of<DeviceBase>(m_device), m_list);
    m_device = std::move(other.m_device);
    m_list = std::exchange(other.m_list, nullptr);
  }
  return *this;
}
// An encoder dropped without finish() returns its list here. After finish() or a move m_list is
// null, and the new holder is responsible for it.
CommandEncoder::~CommandEncoder() {
  if (m_list) return_command_list(object_of<DeviceBase>(m_device), m_list);
}

// The pass state is built in a local and stored in the list only after the last check. Until then
// the list does not count as having an open pass.
RenderPassEncoder CommandEncoder::begin_render_pass(const RenderPassDescriptor& descriptor) {
  CommandList& list = idle_encoder(m_list);
  const auto& limits = object_of<DeviceBase>(m_device).limits;
  const auto& colors = descriptor.color_attachments;
  if (colors.size() > limits.max_color_attachments) encoder_error(list, "more colour attachments than max_color_attachments");
  if (colors.empty() && !descriptor.depth_stencil_attachment) encoder_error(list, "a render pass without attachments");

  PassState pass;
  pass.open = true;
  bool sized = false;
  // The first attachment fixes size and sample count for the pass, and the later ones must agree.
  // In a pass with only a depth attachment, that one sets them. Resolve targets do not go through
  // here, because their sample count has to differ.
  const auto take_size = [&](const TextureView& view, std::string_view role) {
    const auto samples = view.texture().sample_count();
    if (!sized) {
      pass.width = view.width();
      pass.height = view.height();
      pass.sample_count = samples;
      sized = true;
    } else if (view.width() != pass.width || view.height() != pass.height || samples != pass.sample_count) {
      encoder_error(list, std::string(role) + ": attachments differ in size or sample count");
    }
  };

  BeginRenderPassCommand begin;
  // The command refers to its attachments by first index and count, as all passes of a list share
  // one array. If the first pass has 2 attachments, the next one starts at index 2. The index is
  // read before the loop appends.
  begin.first_color_attachment = static_cast<std::uint32_t>(list.color_attachments.size());
  begin.color_attachment_count = static_cast<std::uint32_t>(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const auto& attachment = colors[i];
    if (!attachment.view) encoder_error(list, "a colour attachment without a view");
    check_view_usable(list, attachment.view, "colour attachment");
    // Formats with depth or stencil are recognised by a block size of 0, as in
    // copy_texture_to_buffer.
    if (format_info(attachment.view.format()).block_bytes == 0) encoder_error(list, "a colour attachment of a depth or stencil format");
    take_size(attachment.view, "colour attachment");
    // A resolve reduces a multisampled image to a single-sampled one, so the source must have more
    // than one sample and the target exactly one, with equal format and size.
    if (attachment.resolve_target) {
      check_view_usable(list, attachment.resolve_target, "resolve target");
      if (attachment.view.texture().sample_count() == 1) encoder_error(list, "a resolve target for a single-sampled attachment");
      if (attachment.resolve_target.texture().sample_count() != 1) encoder_error(list, "a multisampled resolve target");
      if (attachment.resolve_target.format() != attachment.view.format()) encoder_error(list, "a resolve target of another format");
      if (attachment.resolve_target.width() != attachment.view.width() || attachment.resolve_target.height() != attachment.view.height())
        encoder_error(list, "a resolve target of another size");
    }
    // Kept by position, because set_pipeline compares target i of the pipeline with attachment i.
    pass.color_formats[i] = attachment.view.format();
    list.color_attachments.push_back(attachment);
  }
  pass.color_count = static_cast<std::uint32_t>(colors.size());
  if (const auto& depth = descriptor.depth_stencil_attachment) {
    if (!depth->view) encoder_error(list, "a depth attachment without a view");
    check_view_usable(list, depth->view, "depth attachment");
    const auto facts = format_info(depth->view.format());
    if (!facts.has_depth && !facts.has_stencil) encoder_error(list, "a depth attachment of a colour format");
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(depth->depth_clear_value >= 0.0f && depth->depth_clear_value <= 1.0f)) encoder_error(list, "a depth clear value outside 0..1");
    take_size(depth->view, "depth attachment");
    pass.depth_format = depth->view.format();
    begin.depth_stencil = depth;
  }
  begin.width = pass.width;
  begin.height = pass.height;
  begin.sample_count = pass.sample_count;
  list.commands.emplace_back(std::move(begin));
  // This opens the pass: from here idle_encoder refuses the command encoder until end() resets the
  // state.
  list.pass = std::move(pass);

  RenderPassEncoder encoder;
  // The pass encoder borrows the list and does not own it; the command encoder still returns it or
  // passes it on. The generation stored beside it lets open_pass notice a stale pointer.
  encoder.m_list = m_list;
  encoder.m_generation = m_list->generation;
  return encoder;
}

// Checks usage, region and buffer layout in full before anything is recorded, so a refused copy
// leaves no command in the list.
void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                                            const Extent3D& copy_size) {
  CommandList& list = idle_encoder(m_list);
  if (!source.texture || !destination.buffer) encoder_error(list, "a copy without a texture or a buffer");
  auto& texture = object_of<TextureBase>(source.texture);
  auto& buffer = object_of<BufferBase>(destination.buffer);
  if (texture.destroyed || buffer.destroyed) encoder_error(list, "a copy between destroyed objects");
  if (!contains(texture.info.usage, TextureUsage::copy_src)) encoder_error(list, "the copy's texture has no copy_src usage");
  if (!contains(buffer.info.usage, BufferUsage::copy_dst)) encoder_error(list, "the copy's buffer has no copy_dst usage");
  if (texture.info.sample_count != 1) encoder_error(list, "a copy from a multisampled texture");
  const auto block = format_info(texture.info.format).block_bytes;
  if (block == 0) encoder_error(list, "a copy from a depth or stencil texture");
  if (source.mip_level >= texture.info.mip_level_count) encoder_error(list, "a copy from a mip level beyond the texture");
  // Each mip level halves the size, rounding down, but stays at least 1: a width of 300 is 75 at
  // level 2, and a width of 4 is 1 at level 3, where the shift alone would give 0.
  const std::uint32_t width = std::max<std::uint32_t>(1, texture.info.size.width >> source.mip_level);
  const std::uint32_t height = std::max<std::uint32_t>(1, texture.info.size.height >> source.mip_level);
  // The sums are made in 64 bits. In 32 bits an origin of 4294967295 plus a width of 2 would wrap
  // to 1 and pass the test.
  if (std::uint64_t{source.origin.x} + copy_size.width > width || std::uint64_t{source.origin.y} + copy_size.height > height ||
      std::uint64_t{source.origin.z} + copy_size.depth_or_array_layers > texture.info.size.depth_or_array_layers)
    encoder_error(list, "a copy reaching outside the texture");
  if (copy_size.depth_or_array_layers != 1) encoder_error(list, "a copy of more than one layer");
  const auto& layout = destination.layout;
  // A row is therefore often padded: 100 texels of 4 bytes take 400 bytes, and the next permitted
  // stride is 512.
  if (layout.bytes_per_row % copy_bytes_per_row_alignment != 0) encoder_error(list, "bytes_per_row is not a multiple of 256");
  if (copy_size.height > 0 && copy_size.width > 0 && layout.bytes_per_row < copy_size.width * block)
    encoder_error(list, "bytes_per_row is shorter than a row of the copy");
  if (layout.offset % block != 0) encoder_error(list, "a buffer offset that is not a multiple of the texel size");
  // A value of 0 stands for tightly stacked images, so the copy's own height is used. The command
  // stores the resolved number and the back ends need not repeat this.
  const std::uint32_t rows = layout.rows_per_image == 0 ? copy_size.height : layout.rows_per_image;
  if (rows < copy_size.height) encoder_error(list, "rows_per_image is smaller than the copy's height");
  // An empty copy touches no bytes, and the test also keeps height - 1 from wrapping around at a
  // height of 0.
  if (copy_size.width > 0 && copy_size.height > 0) {
    // The last row needs only its texels and not the padding after them. For 100 by 10 texels of 4
    // bytes with a stride of 512, the end is 512 * 9 + 400 = 5008 bytes past the offset, not 5120.
    const std::uint64_t end = layout.offset + std::uint64_t{layout.bytes_per_row} * (copy_size.height - 1) +
                              std::uint64_t{copy_size.width} * block;
    if (end > buffer.info.size) encoder_error(list, "a copy reaching past the end of the buffer");
  }
  CopyTextureToBufferCommand copy{.texture = &texture,
                                  .mip_level = source.mip_level,
                                  .origin = source.origin,
                                  .aspect = source.aspect,
                                  .buffer = &buffer,
                                  .layout = {.offset = layout.offset, .bytes_per_row = layout.bytes_per_row, .rows_per_image = rows},
                                  .size = copy_size};
  list.commands.emplace_back(std::move(copy));
}

// Hands the list over to the command buffer. A pass still open is refused by idle_encoder, so a
// finished list has its passes closed. A label given here replaces the encoder's, an empty one
// leaves it as it is.
CommandBuffer CommandEncoder::finish(const CommandBufferDescriptor& descriptor) {
  CommandList& list = idle_encoder(m_list);
  if (!descriptor.label.empty()) list.label = descriptor.label;
  list.finished = true;
  CommandBuffer buffer;
  buffer.m_device = std::move(m_device);
  // Clearing m_list makes later calls on this encoder fail in idle_encoder, and keeps its
  // destructor from returning a list that the buffer now owns.
  buffer.m_list = std::exchange(m_list, nullptr);
  return buffer;
}

// ---- Command buffer ----------------------------------------------------------------------------

CommandBuffer::CommandBuffer(CommandBuffer&& other) noexcept
    : m_device(std::move(other.m_device)), m_list(std::exchange(other.m_list, nullptr)) {}
// Same order as in the command encoder: the old list goes back to the old device first, then both
// members are taken over.
CommandBuffer& CommandBuffer::operator=(CommandBuffer&& other) noexcept {
  if (this != &other) {
    if (m_list) return_command_list(object_of<DeviceBase>(m_device), m_list);
    m_device = std::move(other.m_device);
    m_list = std::exchange(other.m_list, nullptr);
  }
  return *this;
}
// A buffer that still holds its list when it dies returns it to the device's pool.
CommandBuffer::~CommandBuffer() {
  if (m_list) return_command_list(object_of<DeviceBase>(m_device), m_list);
}

// ---- Render pass -------------------------------------------------------------------------------

RenderPassEncoder::RenderPassEncoder(RenderPassEncoder&& other) noexcept
    : m_list(std::exchange(other.m_list, nullptr)), m_generation(other.m_generation) {}
// No list is returned here, since a pass encoder does not own one. Self-assignment needs no test
// either: the exchange yields the pointer before clearing it, and the assignment writes it back.
RenderPassEncoder& RenderPassEncoder::operator=(RenderPassEncoder&& other) noexcept {
  m_list = std::exchange(other.m_list, nullptr);
  m_generation = other.m_generation;
  return *this;
}
// Dropping a pass encoder does not end the pass. Without a call of end() the list keeps its open
// pass, and the command encoder's next call fails.
RenderPassEncoder::~RenderPassEncoder() = default;

// A pipeline must match the open pass in colour formats, depth format and sample count. Whether
// bind groups and vertex buffers fit it is left to check_draw_state.
void RenderPassEncoder::set_pipeline(const RenderPipeline& pipeline_handle) {
  CommandList& list = open_pass(m_list, m_generation);
  if (!pipeline_handle) encoder_error(list, "an empty pipeline");
  auto& pipeline = object_of<RenderPipelineBase>(pipeline_handle);
  auto& pass = list.pass;
  const auto& targets = pipeline.info.targets;
  // Messages are made only on failure: a frame sets pipelines without allocating.
  const auto expect = [&](bool ok, std::string_view why) {
    if (!ok) encoder_error(list, "pipeline '" + pipeline.info.label + "': " + std::string(why));
  };
  // Must come before the loop, which relies on equal counts when it reads the pass's formats by
  // the index of the target.
  expect(targets.size() == pass.color_count, "its colour targets do not match the pass's attachments");
  // The comparison stands outside expect, because arguments are evaluated before the call and the
  // long message would otherwise be built for each target that matches.
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (targets[i].format != pass.color_formats[i])
      expect(false, std::string("colour target ") + std::to_string(i) + " is " + format_name(targets[i].format) +
                        ", the attachment " + format_name(pass.color_formats[i]));
  // A pipeline without depth state counts as having the undefined format, so one comparison covers
  // both a differing format and depth present on one side only.
  const auto depth = pipeline.info.depth_stencil ? pipeline.info.depth_stencil->format : TextureFormat::undefined;
  expect(depth == pass.depth_format, "its depth format does not match the pass's depth attachment");
  expect(pipeline.info.multisample.count == pass.sample_count, "its sample count does not match the pass's attachments");
  pass.pipeline = &pipeline;
  list.commands.emplace_back(SetPipelineCommand{.pipeline = &pipeline});
}

// Checks the group against its own layout and the offsets given. Its fit with the pipeline is
// tested at the draw, so groups may be set before the pipeline.
void RenderPassEncoder::set_bind_group(std::uint32_t group_index, const BindGroup& group_handle,
                                       std::span<const std::uint32_t> dynamic_offsets) {
  CommandList& list = open_pass(m_list, m_generation);
  if (group_index >= list.pass.groups.size()) encoder_error(list, "a bind group index beyond max_bind_groups");
  if (!group_handle) encoder_error(list, "an empty bind group");
  auto& group = object_of<BindGroupBase>(group_handle);
  // The caller must give exactly one offset for each buffer entry of the layout marked dynamic, no
  // more and no fewer.
  std::size_t dynamic = 0;
  for (const auto& entry : group.info.layout->info.entries)
    if (const auto* buffer = std::get_if<BufferBindingLayout>(&entry.type); buffer && buffer->has_dynamic_offset) ++dynamic;
  if (dynamic_offsets.size() != dynamic) encoder_error(list, "the dynamic offsets do not match the group's layout");
  // The group's entries and the layout's run in step under i, while d advances only at dynamic
  // ones. With a dynamic buffer, a texture and another dynamic buffer, offsets 0 and 1 belong to
  // entries 0 and 2.
  for (std::size_t i = 0, d = 0; i < group.info.entries.size(); ++i) {
    const auto* buffer = std::get_if<BufferBindingLayout>(&group.info.layout->info.entries[i].type);
    if (!buffer || !buffer->has_dynamic_offset) continue;
    const auto& bound = std::get<BoundBuffer>(group.info.entries[i].resource);
    const auto offset = dynamic_offsets[d++];
    if (offset % 256 != 0) encoder_error(list, "a dynamic offset that is not a multiple of 256");
    // The dynamic offset is added to the one fixed in the group. A binding of 24 bytes at offset 0
    // with a dynamic offset of 256 needs a buffer of at least 280 bytes.
    if (bound.offset + offset + bound.size > bound.buffer->info.size) encoder_error(list, "a dynamic offset reaching past the buffer");
  }
  // The offsets of all groups go into one array of the list, and the command keeps where its own
  // begin. The start is therefore taken before they are appended.
  SetBindGroupCommand command{.group_index = group_index,
                              .group = &group,
                              .first_dynamic_offset = static_cast<std::uint32_t>(list.dynamic_offsets.size()),
                              .dynamic_offset_count = static_cast<std::uint32_t>(dynamic_offsets.size())};
  list.dynamic_offsets.insert(list.dynamic_offsets.end(), dynamic_offsets.begin(), dynamic_offsets.end());
  list.pass.groups[group_index] = &group;
  list.commands.emplace_back(std::move(command));
}

// Records the range for the slot and remembers its size, which draw() later compares with the
// vertices it reads.
void RenderPassEncoder::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer_handle, std::uint64_t offset,
                                          std::uint64_t size) {
  CommandList& list = open_pass(m_list, m_generation);
  if (slot >= list.pass.vertex_buffer_sizes.size()) encoder_error(list, "a vertex buffer slot beyond max_vertex_buffers");
  if (!buffer_handle) encoder_error(list, "an empty vertex buffer");
  auto& buffer = object_of<BufferBase>(buffer_handle);
  if (!contains(buffer.info.usage, BufferUsage::vertex)) encoder_error(list, "a vertex buffer without vertex usage");
  if (offset % 4 != 0) encoder_error(list, "a vertex buffer offset that is not a multiple of 4");
  if (offset > buffer.info.size) encoder_error(list, "a vertex buffer offset beyond the buffer");
  // whole_size means the rest of the buffer: with 40,000 bytes and an offset of 2,000 it becomes
  // 38,000. The offset was checked just before, so the subtraction cannot wrap.
  const std::uint64_t resolved = size == whole_size ? buffer.info.size - offset : size;
  if (offset + resolved > buffer.info.size) encoder_error(list, "a vertex buffer range reaching past the buffer");
  // A zero-sized range still counts as set: record one more than the size.
  list.pass.vertex_buffer_sizes[slot] = resolved + 1;
  // The command carries the true size; the added one exists only in the pass state.
  list.commands.emplace_back(SetVertexBufferCommand{.slot = slot, .buffer = &buffer, .offset = offset, .size = resolved});
}

// The size is stored without the added one used for vertex buffers, because an index format other
// than undefined already shows that a buffer was set.
void RenderPassEncoder::set_index_buffer(const Buffer& buffer_handle, IndexFormat format, std::uint64_t offset,
                                         std::uint64_t size) {
  CommandList& list = open_pass(m_list, m_generation);
  if (!buffer_handle) encoder_error(list, "an empty index buffer");
  auto& buffer = object_of<BufferBase>(buffer_handle);
  if (!contains(buffer.info.usage, BufferUsage::index)) encoder_error(list, "an index buffer without index usage");
  if (format == IndexFormat::undefined) encoder_error(list, "an index buffer without an index format");
  // The undefined format was refused above, so whatever is not uint16 has 4-byte indices.
  const std::uint64_t index_bytes = format == IndexFormat::uint16 ? 2 : 4;
  if (offset % index_bytes != 0) encoder_error(list, "an index buffer offset that is not a multiple of the index size");
  if (offset > buffer.info.size) encoder_error(list, "an index buffer offset beyond the buffer");
  const std::uint64_t resolved = size == whole_size ? buffer.info.size - offset : size;
  if (offset + resolved > buffer.info.size) encoder_error(list, "an index buffer range reaching past the buffer");
  list.pass.index_buffer_size = resolved;
  list.pass.index_format = format;
  list.commands.emplace_back(SetIndexBufferCommand{.buffer = &buffer, .format = format, .offset = offset, .size = resolved});
}

void RenderPassEncoder::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  CommandList& list = open_pass(m_list, m_generation);
  const auto& pass = list.pass;
  // Negated so that NaN in any of the four values fails as well; a plain test for less than zero
  // would let it through.
  if (!(x >= 0 && y >= 0 && width >= 0 && height >= 0)) encoder_error(list, "a viewport with a negative or undefined edge");
  if (x + width > static_cast<float>(pass.width) || y + height > static_cast<float>(pass.height))
    encoder_error(list, "a viewport reaching outside the attachments");
  // Equal depths are accepted, so a viewport may map everything to one depth. NaN fails here too.
  if (!(min_depth >= 0.0f && max_depth <= 1.0f && min_depth <= max_depth)) encoder_error(list, "a viewport depth range outside 0..1");
  list.commands.emplace_back(SetViewportCommand{x, y, width, height, min_depth, max_depth});
}

void RenderPassEncoder::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  CommandList& list = open_pass(m_list, m_generation);
  const auto& pass = list.pass;
  // Added in 64 bits so that large values cannot wrap to a small sum. An empty rectangle is
  // accepted, even one that starts exactly at the right or bottom edge.
  if (std::uint64_t{x} + width > pass.width || std::uint64_t{y} + height > pass.height)
    encoder_error(list, "a scissor rectangle reaching outside the attachments");
  list.commands.emplace_back(SetScissorRectCommand{x, y, width, height});
}

// Besides the state, this checks that each vertex buffer is long enough for the vertices or
// instances the draw reads.
void RenderPassEncoder::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                             std::uint32_t first_instance) {
  CommandList& list = open_pass(m_list, m_generation);
  check_draw_state(list);
  const auto& buffers = list.pass.pipeline->info.vertex_buffers;
  for (std::size_t slot = 0; slot < buffers.size(); ++slot) {
    const auto& layout = buffers[slot];
    if (layout.attributes.empty()) continue;
    // Buffers stepped per vertex are read up to first_vertex + vertex_count, those stepped per
    // instance up to first_instance + instance_count.
    const std::uint64_t count = layout.step_mode == VertexStepMode::vertex ? std::uint64_t{first_vertex} + vertex_count
                                                                           : std::uint64_t{first_instance} + instance_count;
    // Nothing is read from this buffer, and count - 1 would wrap to a huge number below.
    if (count == 0) continue;
    std::uint64_t last_end = 0;
    for (const auto& attribute : layout.attributes)
      last_end = std::max(last_end, attribute.offset + vertex_format_bytes(attribute.format));
    // The last element needs only the bytes up to the end of its furthest attribute, not a whole
    // stride. With a stride of 20, attributes ending at 20 and 100 vertices, that is 99 * 20 + 20
    // = 2000 bytes. The stored size loses its added one here, which cannot wrap because
    // check_draw_state has refused slots that are not set.
    if ((count - 1) * layout.array_stride + last_end > list.pass.vertex_buffer_sizes[slot] - 1)
      encoder_error(list, "a draw reading past vertex buffer " + std::to_string(slot));
  }
  list.commands.emplace_back(DrawCommand{vertex_count, instance_count, first_vertex, first_instance});
}

// Compares the range of indices with the bound index buffer. Which vertices are reached depends on
// the index values in the buffer, which are not read here.
void RenderPassEncoder::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                                     std::int32_t base_vertex, std::uint32_t first_instance) {
  CommandList& list = open_pass(m_list, m_generation);
  check_draw_state(list);
  if (list.pass.index_format == IndexFormat::undefined) encoder_error(list, "an indexed draw without an index buffer");
  const std::uint64_t index_bytes = list.pass.index_format == IndexFormat::uint16 ? 2 : 4;
  // first_index counts from the start of the bound range, not of the buffer. 150 indices of 4
  // bytes from index 0 need exactly 600 bytes.
  if ((std::uint64_t{first_index} + index_count) * index_bytes > list.pass.index_buffer_size)
    encoder_error(list, "an indexed draw reading past the index buffer");
  list.commands.emplace_back(DrawIndexedCommand{index_count, instance_count, first_index, base_vertex, first_instance});
}

void RenderPassEncoder::end() {
  CommandList& list = open_pass(m_list, m_generation);
  // Resets the whole state and not just the open flag, so the next pass starts without pipeline,
  // groups or buffers, and the command encoder may record again.
  list.pass = PassState{};
  list.commands.emplace_back(EndRenderPassCommand{});
  // Later calls on this pass encoder then fail in open_pass, even if another pass has been opened
  // on the same list with the same generation.
  m_list = nullptr;
}

}  // namespace gpu
