// Recording the front end's commands into a Direct3D 12 command list (see execute.hpp).
#include "platform/gpu/d3d12/execute.hpp"

#include "platform/base/fatal.hpp"

namespace gpu::d3d12 {

using namespace detail;

namespace {

// States that only read and may be combined with each other. need() uses the mask to tell whether
// a resource's current state may already cover a new use.
const D3D12_RESOURCE_STATES read_states = D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER | D3D12_RESOURCE_STATE_INDEX_BUFFER |
                                              D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
                                              D3D12_RESOURCE_STATE_COPY_SOURCE | D3D12_RESOURCE_STATE_RESOLVE_SOURCE |
                                              D3D12_RESOURCE_STATE_DEPTH_READ;
// Both shader states, because a bound texture may be read in the vertex stage as well as in the
// fragment stage.
const D3D12_RESOURCE_STATES shader_read = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;

D3d12Texture& texture_of(const TextureView& view) { return object_of<D3d12Texture>(view.texture()); }

}  // namespace

// ---- State tracker -----------------------------------------------------------------------------

void StateTracker::need(ID3D12Resource* resource, TrackedState& tracked, D3D12_RESOURCE_STATES wanted) {
  // A fixed resource never changes state, so no barrier may be recorded for it.
  if (tracked.fixed) return;
  // Buffers are back in the common state when a submission ends.
  const D3D12_RESOURCE_STATES current = tracked.decays && tracked.serial != m_serial ? D3D12_RESOURCE_STATE_COMMON : tracked.state;
  // Noted even when no barrier follows. Otherwise the next use in this same submission would again
  // take a decaying buffer for one in the common state.
  tracked.serial = m_serial;
  // The common state has the value 0 and would pass the mask test, so it is ruled out by name.
  const bool reading = (current & ~read_states) == 0 && current != D3D12_RESOURCE_STATE_COMMON;
  // No barrier is needed if the state matches or if a combined read state already contains the
  // wanted one: a texture readable by all shader stages is also readable by the pixel stage. The
  // other way round needs a barrier, because the missing bits have to be added.
  if (current == wanted || (reading && (current & wanted) == wanted)) {
    // After a decay the stored state is out of date, so the one worked out above is written back.
    tracked.state = current;
    return;
  }
  // The batch has a fixed size; when it is full, it is sent early to make room.
  if (m_count == m_barriers.size()) flush();
  D3D12_RESOURCE_BARRIER& barrier = m_barriers[m_count++];
  barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  // One state is tracked for the whole resource, so all mip levels and layers change together.
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = current;
  barrier.Transition.StateAfter = wanted;
  // The new state replaces the old one and is not added to it. Two reads in different states would
  // undo each other, which is why begin_pass() joins them first. It is also stored before the
  // barrier is recorded, so flush() must run before any command that relies on it.
  tracked.state = wanted;
}

// Records the waiting barriers in one call, in the order they were asked for. With none waiting it
// does nothing, so it can be called freely.
void StateTracker::flush() {
  if (m_count == 0) return;
  m_list->ResourceBarrier(m_count, m_barriers.data());
  m_count = 0;
}

// ---- Executor ----------------------------------------------------------------------------------

Executor::Executor(D3d12Device& device, ID3D12GraphicsCommandList* list, std::uint64_t serial)
    : m_device(device), m_list(list), m_serial(serial), m_states(list, serial), m_scratch(device.scratch) {
  // The scratch lists belong to the device and are reused between submissions, so only one
  // executor may be at work on a device at a time.
  m_scratch.presentables.clear();
}

// Remembers each swap-chain image that the submission touches, once, so that finish() can return
// it to the present state. Other textures are ignored.
void Executor::note_presentable(D3d12Texture& texture) {
  if (!texture.presentable) return;
  for (auto* known : m_scratch.presentables)
    if (known == &texture) return;
  m_scratch.presentables.push_back(&texture);
}

// Walks the list by index because begin_pass() needs its position to look ahead to the commands of
// the pass. Pipelines, bind groups and vertex buffers are only remembered here; prepare_draw()
// binds them when a draw needs them.
void Executor::run(const CommandList& commands) {
  for (std::size_t index = 0; index < commands.commands.size(); ++index) {
    std::visit(
        [&](const auto& command) {
          using C = std::decay_t<decltype(command)>;
          if constexpr (std::is_same_v<C, BeginRenderPassCommand>) {
            begin_pass(commands, index);
          } else if constexpr (std::is_same_v<C, EndRenderPassCommand>) {
            end_pass();
          } else if constexpr (std::is_same_v<C, SetPipelineCommand>) {
            m_pipeline = static_cast<D3d12Pipeline*>(command.pipeline.get());
            m_pipeline_dirty = true;
          } else if constexpr (std::is_same_v<C, SetBindGroupCommand>) {
            // The offsets are kept as a pointer into the command list's own array, so that list
            // must stay unchanged while it runs.
            m_groups[command.group_index] = {static_cast<D3d12BindGroup*>(command.group.get()),
                                             commands.dynamic_offsets.data() + command.first_dynamic_offset};
            m_dirty_groups |= 1u << command.group_index;
          } else if constexpr (std::is_same_v<C, SetVertexBufferCommand>) {
            // Cannot be bound yet, because the stride in the view comes from the pipeline, which
            // may be set later.
            m_vertex_buffers[command.slot] = {static_cast<D3d12Buffer*>(command.buffer.get()), command.offset, command.size};
            m_dirty_vertex_buffers |= 1u << command.slot;
          } else if constexpr (std::is_same_v<C, SetIndexBufferCommand>) {
            const auto& buffer = static_cast<const D3d12Buffer&>(*command.buffer);
            D3D12_INDEX_BUFFER_VIEW view{};
            // Bound at once, unlike vertex buffers, since nothing in this view depends on the
            // pipeline.
            view.BufferLocation = buffer.address() + command.offset;
            view.SizeInBytes = static_cast<UINT>(command.size);
            view.Format = command.format == IndexFormat::uint16 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT;
            m_list->IASetIndexBuffer(&view);
          } else if constexpr (std::is_same_v<C, SetViewportCommand>) {
            const D3D12_VIEWPORT viewport{command.x, command.y, command.width, command.height, command.min_depth, command.max_depth};
            m_list->RSSetViewports(1, &viewport);
          } else if constexpr (std::is_same_v<C, SetScissorRectCommand>) {
            // The rectangle is given by its edges, not its size: x = 10 with width 100 becomes
            // left 10 and right 110.
            const D3D12_RECT rect{static_cast<LONG>(command.x), static_cast<LONG>(command.y), static_cast<LONG>(command.x + command.width),
                                  static_cast<LONG>(command.y + command.height)};
            m_list->RSSetScissorRects(1, &rect);
          } else if constexpr (std::is_same_v<C, DrawCommand>) {
            prepare_draw();
            m_list->DrawInstanced(command.vertex_count, command.instance_count, command.first_vertex, command.first_instance);
          } else if constexpr (std::is_same_v<C, DrawIndexedCommand>) {
            prepare_draw();
            m_list->DrawIndexedInstanced(command.index_count, command.instance_count, command.first_index, command.base_vertex,
                                         command.first_instance);
          } else if constexpr (std::is_same_v<C, CopyTextureToBufferCommand>) {
            copy_texture_to_buffer(command);
          }
        },
        commands.commands[index]);
  }
}

// Works in a fixed order: it collects what the pass reads, changes all states, binds and clears
// the targets, then sets the defaults. end_pass() depends on the attachment range saved here.
void Executor::begin_pass(const CommandList& commands, std::size_t index) {
  const auto& begin = std::get<BeginRenderPassCommand>(commands.commands[index]);
  m_pass_list = &commands;
  m_first_color = begin.first_color_attachment;
  m_color_count = begin.color_attachment_count;

  // Everything the pass reads goes into its state before the pass starts.
  auto& uses = m_scratch.uses;
  uses.clear();
  // Joins all uses of one resource into a single state. A buffer used for both vertices and
  // indices is asked for once with both bits; two separate calls to need() would leave it in the
  // index state alone.
  const auto use = [&](ID3D12Resource* resource, TrackedState& tracked, D3D12_RESOURCE_STATES state) {
    for (auto& known : uses)
      if (known.resource == resource) {
        known.state |= state;
        return;
      }
    uses.push_back({resource, &tracked, state});
  };
  // Looks ahead to the end of the pass without recording anything. Bindings count as used even if
  // no draw follows them.
  for (std::size_t i = index + 1; i < commands.commands.size(); ++i) {
    const auto& command = commands.commands[i];
    if (std::holds_alternative<EndRenderPassCommand>(command)) break;
    if (const auto* vertex = std::get_if<SetVertexBufferCommand>(&command)) {
      auto& buffer = static_cast<D3d12Buffer&>(*vertex->buffer);
      use(buffer.resource(), buffer.tracked, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    } else if (const auto* index_buffer = std::get_if<SetIndexBufferCommand>(&command)) {
      auto& buffer = static_cast<D3d12Buffer&>(*index_buffer->buffer);
      use(buffer.resource(), buffer.tracked, D3D12_RESOURCE_STATE_INDEX_BUFFER);
    } else if (const auto* group = std::get_if<SetBindGroupCommand>(&command)) {
      for (const auto& entry : group->group->info.entries) {
        // Bound buffers are used as constant buffers, which share one state with vertex buffers.
        if (const auto* bound = std::get_if<BoundBuffer>(&entry.resource)) {
          auto& buffer = static_cast<D3d12Buffer&>(*bound->buffer);
          use(buffer.resource(), buffer.tracked, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
        } else if (const auto* view = std::get_if<TextureView>(&entry.resource)) {
          auto& texture = texture_of(*view);
          use(texture.resource(), texture.tracked, shader_read);
          note_presentable(texture);
        }
      }
    }
  }
  for (const auto& known : uses) m_states.need(known.resource, *known.tracked, known.state);

  // Room for eight colour attachments; m_color_count must not exceed that.
  std::array<D3D12_CPU_DESCRIPTOR_HANDLE, 8> targets{};
  for (std::uint32_t i = 0; i < m_color_count; ++i) {
    const auto& attachment = commands.color_attachments[m_first_color + i];
    auto& texture = texture_of(attachment.view);
    m_states.need(texture.resource(), texture.tracked, D3D12_RESOURCE_STATE_RENDER_TARGET);
    note_presentable(texture);
    // The resolve target is noted here, but its state changes only in end_pass(), when it is
    // written.
    if (attachment.resolve_target) note_presentable(texture_of(attachment.resolve_target));
    targets[i] = texture.target_view(attachment.view.format(), attachment.view.base_mip_level(), attachment.view.base_array_layer());
  }
  D3D12_CPU_DESCRIPTOR_HANDLE depth_view{};
  if (begin.depth_stencil) {
    const auto& depth = *begin.depth_stencil;
    auto& texture = texture_of(depth.view);
    const auto facts = format_info(depth.view.format());
    // An aspect that the format lacks counts as read-only. A format with depth only and
    // depth_read_only set is therefore put in the depth-read state, whatever the stencil flag
    // says.
    const bool read_only = (!facts.has_depth || depth.depth_read_only) && (!facts.has_stencil || depth.stencil_read_only);
    m_states.need(texture.resource(), texture.tracked, read_only ? D3D12_RESOURCE_STATE_DEPTH_READ : D3D12_RESOURCE_STATE_DEPTH_WRITE);
    depth_view = texture.target_view(depth.view.format(), depth.view.base_mip_level(), depth.view.base_array_layer());
  }
  // The clears below already write to the targets, so the barriers must be recorded by now.
  m_states.flush();

  // FALSE because each view comes from the descriptor pool on its own, and the handles need not
  // lie next to each other.
  m_list->OMSetRenderTargets(m_color_count, targets.data(), FALSE, begin.depth_stencil ? &depth_view : nullptr);
  for (std::uint32_t i = 0; i < m_color_count; ++i) {
    const auto& attachment = commands.color_attachments[m_first_color + i];
    // With any other load operation nothing is recorded, and the attachment keeps its contents.
    if (attachment.load_op != LoadOp::clear) continue;
    const auto& c = attachment.clear_value;
    const FLOAT color[4] = {static_cast<FLOAT>(c.r), static_cast<FLOAT>(c.g), static_cast<FLOAT>(c.b), static_cast<FLOAT>(c.a)};
    m_list->ClearRenderTargetView(targets[i], color, 0, nullptr);
  }
  if (begin.depth_stencil) {
    const auto& depth = *begin.depth_stencil;
    const auto facts = format_info(depth.view.format());
    D3D12_CLEAR_FLAGS flags{};
    // A read-only aspect is never cleared, whatever its load operation, because a clear would be a
    // write.
    if (facts.has_depth && depth.depth_load_op == LoadOp::clear && !depth.depth_read_only) flags |= D3D12_CLEAR_FLAG_DEPTH;
    if (facts.has_stencil && depth.stencil_load_op == LoadOp::clear && !depth.stencil_read_only) flags |= D3D12_CLEAR_FLAG_STENCIL;
    // With neither aspect to clear, the call is left out.
    if (flags != 0)
      m_list->ClearDepthStencilView(depth_view, flags, depth.depth_clear_value, static_cast<UINT8>(depth.stencil_clear_value), 0, nullptr);
  }
  // Each pass starts with a viewport and scissor over its full size. They must be set explicitly:
  // a new command list has an empty scissor, which would cut away everything, and an earlier pass
  // may have left smaller ones.
  const D3D12_VIEWPORT viewport{0.0f, 0.0f, static_cast<FLOAT>(begin.width), static_cast<FLOAT>(begin.height), 0.0f, 1.0f};
  m_list->RSSetViewports(1, &viewport);
  const D3D12_RECT scissor{0, 0, static_cast<LONG>(begin.width), static_cast<LONG>(begin.height)};
  m_list->RSSetScissorRects(1, &scissor);
  const FLOAT blend_constant[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The blend factor and stencil reference are set for each pass too, so that no value carries
  // over from the pass before.
  m_list->OMSetBlendFactor(blend_constant);
  m_list->OMSetStencilRef(0);

  // Nothing is bound at the start of a pass.
  m_pipeline = nullptr;
  // Forgetting the root signature makes the first draw set it again and, with it, mark all groups
  // for binding.
  m_root_signature = nullptr;
  m_pipeline_dirty = false;
  m_groups = {};
  // Nothing has to be marked here: each set command raises its own bit, and setting a pipeline
  // makes prepare_draw() mark the rest.
  m_dirty_groups = 0;
  m_vertex_buffers = {};
  m_dirty_vertex_buffers = 0;
}

// Resolves multisampled attachments after the last draw of the pass. The attachments are read
// again from the list saved by begin_pass(), so each end must follow its begin.
void Executor::end_pass() {
  const auto& commands = *m_pass_list;
  for (std::uint32_t i = 0; i < m_color_count; ++i) {
    const auto& attachment = commands.color_attachments[m_first_color + i];
    if (!attachment.resolve_target) continue;
    auto& source = texture_of(attachment.view);
    auto& target = texture_of(attachment.resolve_target);
    m_states.need(source.resource(), source.tracked, D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
    m_states.need(target.resource(), target.tracked, D3D12_RESOURCE_STATE_RESOLVE_DEST);
    // Sent inside the loop because the resolve right below needs both states in place.
    m_states.flush();
    const auto& view = attachment.resolve_target;
    m_list->ResolveSubresource(target.resource(), target.subresource(view.base_mip_level(), view.base_array_layer()), source.resource(),
                               source.subresource(attachment.view.base_mip_level(), attachment.view.base_array_layer()),
                               dxgi_formats(view.format()).target);
  }
  m_pass_list = nullptr;
}

// Binds only what has changed since the last draw. A pipeline must have been set in this pass,
// since begin_pass() clears the pointer that is followed here.
void Executor::prepare_draw() {
  D3d12Pipeline& pipeline = *m_pipeline;
  if (m_pipeline_dirty) {
    m_list->SetPipelineState(pipeline.state.get());
    if (m_root_signature != pipeline.root_signature.get()) {
      m_root_signature = pipeline.root_signature.get();
      m_list->SetGraphicsRootSignature(m_root_signature);
      // A new root signature makes all earlier root bindings invalid, so all four groups (bits 0
      // to 3) are bound again. Pipelines that share a signature skip this and keep their bindings.
      m_dirty_groups = 0xF;
    }
    m_list->IASetPrimitiveTopology(pipeline.topology);
    // Strides belong to the pipeline, so a new one means all eight vertex slots need new views,
    // even if the buffers are the same.
    m_dirty_vertex_buffers = 0xFF;
    m_pipeline_dirty = false;
  }
  for (std::uint32_t g = 0; g < m_groups.size(); ++g) {
    // Groups that were never set are skipped. Their bits are cleared below all the same, which
    // loses nothing, as setting a group later raises its bit again.
    if ((m_dirty_groups & (1u << g)) == 0 || !m_groups[g].group) continue;
    const auto& bound = m_groups[g];
    for (const auto& binding : pipeline.groups[g]) {
      switch (binding.kind) {
      case RootBinding::Kind::uniform: {
        const auto& entry = std::get<BoundBuffer>(bound.group->info.entries[binding.entry].resource);
        std::uint64_t offset = entry.offset;
        // A negative index means that the binding has no dynamic offset. Otherwise the two add up:
        // a buffer bound at 256 with a dynamic offset of 512 is read from 768 bytes past its
        // start.
        if (binding.dynamic_offset >= 0) offset += bound.dynamic_offsets[binding.dynamic_offset];
        m_list->SetGraphicsRootConstantBufferView(binding.root_index, static_cast<const D3d12Buffer&>(*entry.buffer).address() + offset);
        break;
      }
      case RootBinding::Kind::view_table:
        // The group stores an index into the shared heap, not an address; gpu() turns it into the
        // handle. This works only because submit() has bound that same heap.
        m_list->SetGraphicsRootDescriptorTable(binding.root_index, m_device.view_heap.gpu(bound.group->view_first));
        break;
      case RootBinding::Kind::sampler_table:
        m_list->SetGraphicsRootDescriptorTable(binding.root_index, m_device.sampler_heap.gpu(bound.group->sampler_first));
        break;
      }
    }
  }
  m_dirty_groups = 0;
  for (std::uint32_t slot = 0; slot < m_vertex_buffers.size(); ++slot) {
    if ((m_dirty_vertex_buffers & (1u << slot)) == 0 || !m_vertex_buffers[slot].buffer) continue;
    const auto& bound = m_vertex_buffers[slot];
    D3D12_VERTEX_BUFFER_VIEW view{};
    view.BufferLocation = bound.buffer->address() + bound.offset;
    view.SizeInBytes = static_cast<UINT>(bound.size);
    // Taken from the pipeline in use now, which is why the view is built here and not when the
    // buffer is set.
    view.StrideInBytes = pipeline.strides[slot];
    m_list->IASetVertexBuffers(slot, 1, &view);
  }
  m_dirty_vertex_buffers = 0;
}

// Copies one layer of one mip level into a buffer, directly if the offset allows it and otherwise
// in two steps. It is recorded outside render passes, so it can change states itself.
void Executor::copy_texture_to_buffer(const CopyTextureToBufferCommand& copy) {
  auto& texture = static_cast<D3d12Texture&>(*copy.texture);
  auto& buffer = static_cast<D3d12Buffer&>(*copy.buffer);
  note_presentable(texture);
  m_states.need(texture.resource(), texture.tracked, D3D12_RESOURCE_STATE_COPY_SOURCE);
  m_states.need(buffer.resource(), buffer.tracked, D3D12_RESOURCE_STATE_COPY_DEST);
  m_states.flush();
  // Must come before the size is worked out below, where a height of 0 would make `height - 1`
  // wrap around.
  if (copy.size.width == 0 || copy.size.height == 0) return;

  // Direct3D 12 places texels in a buffer only at multiples of 512 bytes; other offsets go
  // through a scratch buffer of the device's own.
  const bool placeable = copy.layout.offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT == 0;
  // The last row counts only its texels, not its padding. With 512 bytes per row, 10 rows and 100
  // texels of 4 bytes this is 512 * 9 + 400 = 5008, so the copy does not run past a buffer that
  // ends with the last texel.
  const std::uint64_t bytes = std::uint64_t{copy.layout.bytes_per_row} * (copy.size.height - 1) +
                              std::uint64_t{copy.size.width} * format_info(texture.info.format).block_bytes;
  Com<ID3D12Resource> scratch;
  ID3D12Resource* destination_resource = buffer.resource();
  if (!placeable) {
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    // Holds full rows, including the last: 5120 bytes for 10 rows of 512.
    desc.Width = std::uint64_t{copy.layout.bytes_per_row} * copy.size.height;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    const HRESULT result = m_device.d3d()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                                                   nullptr, __uuidof(ID3D12Resource),
                                                                   reinterpret_cast<void**>(scratch.put()));
    if (FAILED(result)) m_device.failed("scratch buffer creation", result);
    destination_resource = scratch.get();
  }
  D3D12_TEXTURE_COPY_LOCATION destination{};
  destination.pResource = destination_resource;
  destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  // For an offset of 256 the texels go to the start of the scratch buffer, and the buffer copy
  // below then places them at 256.
  destination.PlacedFootprint.Offset = placeable ? copy.layout.offset : 0;
  // The caller's row length is used as it is, so it must already be a multiple of 256 bytes.
  destination.PlacedFootprint.Footprint = {dxgi_formats(texture.info.format).shader, copy.size.width, copy.size.height, 1,
                                           copy.layout.bytes_per_row};
  D3D12_TEXTURE_COPY_LOCATION source{};
  source.pResource = texture.resource();
  source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  // origin.z selects the array layer through the subresource, so the box below spans only depth 0
  // to 1.
  source.SubresourceIndex = texture.subresource(copy.mip_level, copy.origin.z);
  // The right and bottom edges are exclusive: x = 10 with width 100 gives 110.
  const D3D12_BOX box{copy.origin.x, copy.origin.y, 0, copy.origin.x + copy.size.width, copy.origin.y + copy.size.height, 1};
  m_list->CopyTextureRegion(&destination, 0, 0, 0, &source, &box);
  if (!placeable) {
    // Written by hand because the scratch buffer has no tracked state. It also makes the second
    // copy wait until the first has written its data.
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = scratch.get();
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_DEST;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
    m_list->ResourceBarrier(1, &barrier);
    m_list->CopyBufferRegion(buffer.resource(), copy.layout.offset, scratch.get(), 0, bytes);
    // A command list holds no reference to the resources it uses, so the buffer is handed to the
    // device and not released at the end of this scope.
    m_device.release_later(std::move(scratch));
  }
}

// Must run after the last list and before the command list is closed. Waiting until then means an
// image drawn by several passes goes to the present state once, after its last use, as DXGI
// requires before it is shown.
void Executor::finish() {
  for (auto* texture : m_scratch.presentables) m_states.need(texture->resource(), texture->tracked, D3D12_RESOURCE_STATE_PRESENT);
  m_states.flush();
  // The list is shared through the device, so no texture pointers are left in it for the next
  // submission.
  m_scratch.presentables.clear();
}

}  // namespace gpu::d3d12
