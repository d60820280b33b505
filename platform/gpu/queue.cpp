// The queue: writes, staging areas, submissions and their serials; buffer mapping and the
// callbacks that completed work releases.
#include "platform/gpu/front.hpp"

#include <algorithm>

namespace gpu {

using namespace detail;

namespace {

// Front-end checks and bookkeeping for queue and buffer calls, done before the back end's
// DeviceBase and BufferBase do the work. Each submission gets the next serial; its command lists
// wait in in_flight and map requests wait in pending_maps until process_completed sees that serial
// completed. Writes between submissions go straight to the device, and their targets are held in
// written_since_submit until submit() moves them into a command list. Mapping callbacks run only
// inside process_completed, which submit() and poll() call. The checks rely on validation_error
// not returning, since the code after a failed one uses what it has just tested.
constexpr std::string_view queue_kind = "queue of device";

// Shared gate for write_buffer and write_buffer_with. Both get the buffer object back only once
// every check has passed. A size of 0 passes here, and the two callers treat it differently: one
// returns early, the other reports an error.
BufferBase& writable_buffer(const DeviceBase& device, const Buffer& handle, std::uint64_t offset, std::uint64_t size) {
  const auto fail = [&](std::string_view why) { validation_error(queue_kind, device.label, why); };
  if (!handle) fail("a write to an empty buffer");
  auto& buffer = object_of<BufferBase>(handle);
  const auto fail_buffer = [&](std::string_view why) { fail("buffer '" + buffer.info.label + "': " + std::string(why)); };
  if (buffer.destroyed) fail_buffer("written after destroy()");
  if (!contains(buffer.info.usage, BufferUsage::copy_dst)) fail_buffer("written without copy_dst usage");
  if (buffer.map_state != BufferMapState::unmapped) fail_buffer("written while mapped");
  if (offset % 4 != 0 || size % 4 != 0) fail_buffer("a write whose offset or size is not a multiple of 4");
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. With a 16-byte buffer and offset 12, 4 bytes remain, so a write of 8 fails.
  if (offset > buffer.info.size || size > buffer.info.size - offset) fail_buffer("a write reaching past the end");
  return buffer;
}

// Runs at submission rather than at recording, because a buffer may have been mapped or destroyed
// in between. Buffers are also stamped with the serial of this submission; textures are only
// checked.
void note_use(DeviceBase& device, std::uint64_t serial, const Command& command) {
  const auto mark = [&](BufferBase& buffer) {
    if (buffer.destroyed) validation_error(queue_kind, device.label, "buffer '" + buffer.info.label + "' used after destroy()");
    if (buffer.map_state != BufferMapState::unmapped)
      validation_error(queue_kind, device.label, "buffer '" + buffer.info.label + "' used while mapped");
    buffer.last_use_serial = serial;
  };
  const auto check_texture = [&](const TextureBase& texture) {
    if (texture.destroyed) validation_error(queue_kind, device.label, "texture '" + texture.info.label + "' used after destroy()");
  };
  // The generic lambda is compiled once per command type, and a type not named below does nothing.
  // A new command that carries a buffer or texture needs its own branch, or its resource goes
  // unchecked and unstamped.
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetVertexBufferCommand> || std::is_same_v<C, SetIndexBufferCommand>) {
          mark(*c.buffer);
        } else if constexpr (std::is_same_v<C, CopyTextureToBufferCommand>) {
          mark(*c.buffer);
          check_texture(*c.texture);
        } else if constexpr (std::is_same_v<C, SetBindGroupCommand>) {
          // Every buffer and texture view in the group counts as used, whether or not a shader
          // reads it. Entries holding other resources are passed over.
          for (const auto& entry : c.group->info.entries) {
            if (const auto* bound = std::get_if<BoundBuffer>(&entry.resource)) mark(*bound->buffer);
            else if (const auto* view = std::get_if<TextureView>(&entry.resource)) check_texture(object_of<TextureBase>(view->texture()));
          }
        }
      },
      command);
}

}  // namespace

// ---- Writes ------------------------------------------------------------------------------------

void Queue::write_buffer(const Buffer& handle, std::uint64_t offset, std::span<const std::byte> data) const {
  DeviceBase& device = device_of(*this);
  auto& buffer = writable_buffer(device, handle, offset, data.size());
  // An empty write is still validated, but neither reaches the device nor holds the buffer until
  // the next submission.
  if (data.empty()) return;
  device.write_buffer(buffer, offset, data);
  // Takes a reference, so the caller may drop its last handle right after the write.
  device.written_since_submit.emplace_back(&buffer);
}

// Returns memory to fill in place. The write to the buffer is completed only when the returned
// area is released, by its destructor or by an assignment over it.
std::optional<StagingArea> Queue::write_buffer_with(const Buffer& handle, std::uint64_t offset, std::uint64_t size) const {
  DeviceBase& device = device_of(*this);
  auto& buffer = writable_buffer(device, handle, offset, size);
  if (size == 0) validation_error(queue_kind, device.label, "a staging area of 0 bytes");
  const auto memory = device.begin_staging(size);
  // A span of another length than asked for means the device could not provide the memory. The
  // caller gets nullopt, and no area exists that would later be released.
  if (memory.size() != size) return std::nullopt;
  StagingArea area;
  // Both handles are set together: a non-null m_device tells release() that there is a write to
  // finish, and m_buffer must then be valid too.
  area.m_device = SharedHandle(&device);
  area.m_buffer = SharedHandle(&buffer);
  area.m_offset = offset;
  area.m_data = memory;
  return area;
}

// The span is exchanged rather than moved, since moving a span only copies it and would leave the
// source pointing at memory it no longer owns.
StagingArea::StagingArea(StagingArea&& other) noexcept
    : m_device(std::move(other.m_device)), m_buffer(std::move(other.m_buffer)), m_offset(other.m_offset),
      m_data(std::exchange(other.m_data, {})) {}
StagingArea& StagingArea::operator=(StagingArea&& other) noexcept {
  if (this != &other) {
    // The area's own staged write is finished first; overwriting the members without this would
    // lose it.
    release();
    m_device = std::move(other.m_device);
    m_buffer = std::move(other.m_buffer);
    m_offset = other.m_offset;
    m_data = std::exchange(other.m_data, {});
  }
  return *this;
}
StagingArea::~StagingArea() { release(); }

// Finishes the staged write once. An area that was moved from or already released has no device
// and is left alone.
void StagingArea::release() {
  if (!m_device) return;
  auto& device = object_of<DeviceBase>(m_device);
  auto& buffer = object_of<BufferBase>(m_buffer);
  if (buffer.destroyed) validation_error(queue_kind, device.label, "buffer '" + buffer.info.label + "' destroyed while staged");
  device.finish_staging(m_data, buffer, m_offset);
  // Recorded on release, not when the area was handed out, so the buffer is kept by the submission
  // that follows the finished write.
  device.written_since_submit.emplace_back(&buffer);
  m_data = {};
  m_buffer = {};
  // The device handle is cleared last because it marks the area as live, and the references above
  // are not used after this.
  m_device = {};
}

void Queue::write_texture(const TexelCopyTextureInfo& destination, std::span<const std::byte> data,
                          const TexelCopyBufferLayout& layout, const Extent3D& size) const {
  DeviceBase& device = device_of(*this);
  const auto fail = [&](std::string_view why) { validation_error(queue_kind, device.label, why); };
  if (!destination.texture) fail("a texture write without a texture");
  auto& texture = object_of<TextureBase>(destination.texture);
  const auto fail_texture = [&](std::string_view why) { fail("texture '" + texture.info.label + "': " + std::string(why)); };
  if (texture.destroyed) fail_texture("written after destroy()");
  if (!contains(texture.info.usage, TextureUsage::copy_dst)) fail_texture("written without copy_dst usage");
  if (texture.info.sample_count != 1) fail_texture("a write to a multisampled texture");
  const auto block = format_info(texture.info.format).block_bytes;
  if (block == 0) fail_texture("a write to a depth or stencil texture");
  if (destination.mip_level >= texture.info.mip_level_count) fail_texture("a write to a mip level beyond the texture");
  // Each mip level halves the size, rounded down, but never below 1: a width of 100 is 12 at level
  // 3, and a width of 5 is 1 there instead of 0.
  const std::uint32_t width = std::max<std::uint32_t>(1, texture.info.size.width >> destination.mip_level);
  const std::uint32_t height = std::max<std::uint32_t>(1, texture.info.size.height >> destination.mip_level);
  const auto& origin = destination.origin;
  // The sums are widened to 64 bits, so a large origin plus a large size cannot wrap round and
  // pass. Layers are compared with the full count, as they do not shrink with the mip level.
  if (std::uint64_t{origin.x} + size.width > width || std::uint64_t{origin.y} + size.height > height ||
      std::uint64_t{origin.z} + size.depth_or_array_layers > texture.info.size.depth_or_array_layers)
    fail_texture("a write reaching outside the texture");
  // Must stay ahead of the size computation below, where a layer count or height of 0 would make
  // the subtraction of 1 wrap.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  const std::uint64_t row = std::uint64_t{size.width} * block;
  // A bytes_per_row of 0 stands for tightly packed, which the next check accepts only for a single
  // row in a single layer.
  const std::uint64_t pitch = layout.bytes_per_row == 0 ? row : layout.bytes_per_row;
  if ((size.height > 1 || size.depth_or_array_layers > 1) && layout.bytes_per_row == 0)
    fail_texture("a write of several rows without bytes_per_row");
  if (pitch < row) fail_texture("bytes_per_row is shorter than a row of the write");
  const std::uint64_t rows = layout.rows_per_image == 0 ? size.height : layout.rows_per_image;
  if (rows < size.height) fail_texture("rows_per_image is smaller than the write's height");
  // The last row needs only its own bytes, not a full pitch. For 4-byte texels, 10 x 3 x 2 texels,
  // bytes_per_row 256, rows_per_image 4 and offset 0: 256 * (4 * 1 + 3 - 1) + 40 = 1576 bytes.
  const std::uint64_t needed = layout.offset + pitch * (rows * (size.depth_or_array_layers - 1) + size.height - 1) + row;
  if (needed > data.size()) fail_texture("the data is shorter than the write");
  // The back end receives the layout with its zero defaults already replaced by real values.
  const TexelCopyBufferLayout resolved{.offset = layout.offset,
                                       .bytes_per_row = static_cast<std::uint32_t>(pitch),
                                       .rows_per_image = static_cast<std::uint32_t>(rows)};
  device.write_texture(texture, destination.mip_level, origin, data, resolved, size);
  device.written_since_submit.emplace_back(&texture);
}

// ---- Submission --------------------------------------------------------------------------------

void Queue::submit(CommandBuffer&& command_buffer) const { submit(std::span<CommandBuffer>(&command_buffer, 1)); }

// Works in two passes: everything is checked while the command buffers still own their lists, and
// only then is ownership taken. A failed check therefore leaves the lists where they were.
void Queue::submit(std::span<CommandBuffer> command_buffers) const {
  DeviceBase& device = device_of(*this);
  constexpr std::size_t most = 16;
  // Guards the fixed-size array below, which is filled without a further bounds test.
  if (command_buffers.size() > most) validation_error(queue_kind, device.label, "more than 16 command buffers in one submission");
  std::array<CommandList*, most + 1> lists{};
  std::size_t count = 0;
  // The serial is only computed here; it becomes the device's submitted serial once all checks
  // have passed.
  const std::uint64_t serial = device.submitted_serial + 1;
  for (auto& buffer : command_buffers) {
    if (!buffer.m_list) validation_error(queue_kind, device.label, "an empty or already submitted command buffer");
    if (buffer.m_device.object() != &device) validation_error(queue_kind, device.label, "a command buffer of another device");
    for (const auto& command : buffer.m_list->commands) note_use(device, serial, command);
    lists[count++] = buffer.m_list;
  }
  for (auto& buffer : command_buffers) {
    // A null list is what marks a command buffer as submitted, so a second submission of it fails
    // the check above. From here the raw pointers in lists own the lists until in_flight takes
    // them.
    buffer.m_list = nullptr;
    buffer.m_device = {};
  }
  // Queue writes since the last submission are kept with it, so their targets outlive the copy.
  CommandList* keeper = count > 0 ? lists[0] : take_command_list(device);
  for (auto& object : device.written_since_submit) {
    // The list mixes buffers and textures, and only buffers carry a last-use serial.
    if (auto* buffer = dynamic_cast<BufferBase*>(object.get())) buffer->last_use_serial = serial;
    keeper->keep_alive.push_back(std::move(object));
  }
  device.written_since_submit.clear();

  device.submitted_serial = serial;
  // With no command buffers the span is empty, but the submission still gets its own serial, so
  // earlier queue writes have one to be tracked by.
  device.submit(std::span<CommandList* const>(lists.data(), count), serial);
  for (std::size_t i = 0; i < count; ++i) device.in_flight.push_back({serial, std::unique_ptr<CommandList>(lists[i])});
  // Without command buffers the keeper is a list of its own; it sits in flight only to hold the
  // written objects until the serial completes.
  if (count == 0) device.in_flight.push_back({serial, std::unique_ptr<CommandList>(keeper)});
  process_completed(device);
}

namespace detail {

// Retires finished submissions first, then settles map requests and runs their callbacks. The
// completed serial is read once, so both steps judge by the same value.
void process_completed(DeviceBase& device) {
  // Callbacks may submit or poll again: the inner call leaves the work to this one.
  if (device.processing) return;
  device.processing = true;
  const std::uint64_t completed = device.completed_serial();
  // Submissions are appended with rising serials, so the finished ones form a prefix and the scan
  // can stop at the first unfinished one.
  std::size_t done = 0;
  while (done < device.in_flight.size() && device.in_flight[done].serial <= completed) ++done;
  for (std::size_t i = 0; i < done; ++i) return_command_list(device, device.in_flight[i].list.release());
  device.in_flight.erase(device.in_flight.begin(), device.in_flight.begin() + static_cast<std::ptrdiff_t>(done));

  // One pass: mappings asked for by these callbacks wait for the next submit or poll.
  auto& ready = device.ready_maps;
  ready.clear();
  for (auto it = device.pending_maps.begin(); it != device.pending_maps.end();) {
    // A request is stale once its buffer was unmapped, or unmapped and mapped again under a newer
    // request number. It is taken out at once, without waiting for its serial, so that its
    // callback hears of the abort.
    const bool stale = it->buffer->map_state != BufferMapState::pending || it->buffer->map_request != it->request;
    if (it->ready_serial <= completed || stale) {
      ready.push_back(std::move(*it));
      it = device.pending_maps.erase(it);
    } else {
      ++it;
    }
  }
  // Callbacks can add to pending_maps through map_async, but not to this list, because the
  // processing flag turns nested calls away. The loop's references thus stay valid.
  for (auto& map : ready) {
    auto& buffer = *map.buffer;
    MapAsyncStatus status = MapAsyncStatus::aborted;
    // Tested again because a callback run earlier in this loop may have unmapped or destroyed this
    // buffer.
    if (buffer.map_state == BufferMapState::pending && buffer.map_request == map.request && !buffer.destroyed) {
      buffer.mapped = buffer.map(map.mode, map.offset, map.size);
      // A span of any other length than requested counts as a failed mapping; the buffer returns
      // to unmapped and can be mapped again.
      if (buffer.mapped.size() == map.size) {
        buffer.map_state = BufferMapState::mapped;
        buffer.map_mode = map.mode;
        buffer.map_offset = map.offset;
        status = MapAsyncStatus::success;
      } else {
        buffer.mapped = {};
        buffer.map_state = BufferMapState::unmapped;
        status = MapAsyncStatus::error;
      }
    }
    auto callback = std::move(map.callback);
    // The reference is dropped before the callback runs, so buffer must not be touched after this
    // line.
    map.buffer = {};
    if (callback) callback(status);
  }
  device.ready_maps.clear();
  device.processing = false;
}

}  // namespace detail

// Returns true when no submission is left in flight. Callbacks run in here and may submit, so even
// a waiting poll can return false.
bool Device::poll(PollType type) const {
  DeviceBase& device = device_of(*this);
  if (type == PollType::wait) device.wait_idle();
  process_completed(device);
  return device.in_flight.empty();
}

// ---- Mapping -----------------------------------------------------------------------------------

void Buffer::map_async(MapMode mode, std::uint64_t offset, std::uint64_t size, MapCallback callback) const {
  auto& buffer = object_of<BufferBase>(*this);
  const auto fail = [&](std::string_view why) { validation_error("buffer", buffer.info.label, why); };
  if (buffer.destroyed) fail("mapped after destroy()");
  if (buffer.map_state != BufferMapState::unmapped) fail("mapped while already mapped or pending");
  if (mode == MapMode::read && !contains(buffer.info.usage, BufferUsage::map_read)) fail("a read mapping without map_read usage");
  if (mode == MapMode::write && !contains(buffer.info.usage, BufferUsage::map_write)) fail("a write mapping without map_write usage");
  if (offset % 8 != 0) fail("a mapping offset that is not a multiple of 8");
  if (offset > buffer.info.size) fail("a mapping offset beyond the buffer");
  // whole_size means the rest of the buffer: 64 bytes mapped from offset 16 give 48.
  const std::uint64_t resolved = size == whole_size ? buffer.info.size - offset : size;
  if (resolved % 4 != 0 || offset + resolved > buffer.info.size) fail("a mapping range outside the buffer or not a multiple of 4");
  auto& device = static_cast<DeviceBase&>(*buffer.device);
  buffer.map_state = BufferMapState::pending;
  // Numbers the requests so an old one cannot be mistaken for a new one. If request 3 is unmapped
  // and request 4 follows, both entries see a pending buffer, but only 4 matches and 3 is aborted.
  ++buffer.map_request;
  // Ready once everything submitted so far has completed: with 7 submitted and 5 completed, the
  // request waits for serial 7. Work submitted later does not delay it.
  device.pending_maps.push_back(PendingMap{.buffer = &buffer,
                                           .mode = mode,
                                           .offset = offset,
                                           .size = resolved,
                                           .ready_serial = device.submitted_serial,
                                           .request = buffer.map_request,
                                           .callback = std::move(callback)});
}

// The offset counts from the start of the buffer, not of the mapping. With 48 bytes mapped at 16,
// offset 24 gives start 8, and whole_size then gives 40 bytes.
std::span<std::byte> Buffer::get_mapped_range(std::uint64_t offset, std::uint64_t size) const {
  auto& buffer = object_of<BufferBase>(*this);
  if (buffer.map_state != BufferMapState::mapped) validation_error("buffer", buffer.info.label, "the mapped range of a buffer that is not mapped");
  if (offset < buffer.map_offset) validation_error("buffer", buffer.info.label, "a range before the mapped range");
  const std::uint64_t start = offset - buffer.map_offset;
  if (start > buffer.mapped.size()) validation_error("buffer", buffer.info.label, "a range beyond the mapped range");
  const std::uint64_t length = size == whole_size ? buffer.mapped.size() - start : size;
  if (length > buffer.mapped.size() - start) validation_error("buffer", buffer.info.label, "a range beyond the mapped range");
  return buffer.mapped.subspan(start, length);
}

std::span<const std::byte> Buffer::get_const_mapped_range(std::uint64_t offset, std::uint64_t size) const {
  return get_mapped_range(offset, size);
}

// Does nothing on a buffer that is already unmapped. For a pending one the back end is not called,
// since its map has not run yet.
void Buffer::unmap() const {
  auto& buffer = object_of<BufferBase>(*this);
  if (buffer.map_state == BufferMapState::pending) {
    buffer.map_state = BufferMapState::unmapped;  // the callback gets "aborted"
    return;
  }
  if (buffer.map_state != BufferMapState::mapped) return;
  buffer.unmap();
  // Cleared so that no span to the returned memory remains; ranges handed out earlier by
  // get_mapped_range end here too.
  buffer.mapped = {};
  buffer.map_state = BufferMapState::unmapped;
}

// May be called repeatedly. Unmapping comes first, so a live mapping is ended before the back
// end's destroy and a pending request gets its callback. The object itself stays, and later uses
// are caught through the destroyed flag.
void Buffer::destroy() const {
  auto& buffer = object_of<BufferBase>(*this);
  if (buffer.destroyed) return;
  unmap();
  buffer.destroyed = true;
  buffer.destroy();
}

}  // namespace gpu
