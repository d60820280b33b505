// The painter's records, shared by its files: the renderer and its mesh buffers, texture entries
// and the uniform block; the device state; a viewport's surface; the capture resources, messages
// and channel; custom paint; the errors of attaching a window. Each record owns the GPU handles it
// holds; device, queue and renderer are shared.
#pragma once
#include "gpu-painter/src/setup.hpp"
#include "platform/gpu/gpu.hpp"
#include "platform/gui/frame_types.hpp"

#include <any>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gpu_painter {

// ---- Renderer --------------------------------------------------------------------------------

// The shader's uniform block, 24 bytes. A default value is all zero.
struct Locals {
  std::array<float, 2> screen_size{};  // the viewport in points
  std::uint32_t dithering = 0;
  std::uint32_t predictable_texture_filtering = 0;
  float white = 0.0f;  // factor of the wide-framebuffer entry
  std::uint32_t padding = 0;

  // Field by field, floats by value.
  friend bool operator==(const Locals&, const Locals&) = default;
};
static_assert(sizeof(Locals) == 24);

// A byte range [begin, end) of a mesh buffer.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  [[nodiscard]] std::uint64_t size() const { return end - begin; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A vertex or index buffer that only grows, with the ranges this frame's meshes were written to.
struct MeshBuffer {
  gpu::Buffer buffer;
  std::uint64_t capacity = 0;    // the buffer's size in bytes
  std::vector<ByteRange> slices;  // one per mesh, in primitive order
};

// The GPU copy of one toolkit texture.
struct TextureEntry {
  gpu::Texture texture;      // empty for a user texture, which this system never makes
  gpu::BindGroup bind_group;  // group 1: the texture's view and the sampler for `options`
  std::optional<gui::TextureOptions> options;
};

// Values that custom paints share, one per type.
class CallbackResources {
public:
  template <typename T>
  void insert(T value) {
    m_values.insert_or_assign(std::type_index(typeid(T)), std::any(std::move(value)));
  }
  template <typename T>
  [[nodiscard]] T* get() {
    const auto found = m_values.find(std::type_index(typeid(T)));
    return found == m_values.end() ? nullptr : std::any_cast<T>(&found->second);
  }
  template <typename T>
  [[nodiscard]] const T* get() const {
    const auto found = m_values.find(std::type_index(typeid(T)));
    return found == m_values.end() ? nullptr : std::any_cast<T>(&found->second);
  }

private:
  std::unordered_map<std::type_index, std::any> m_values;
};

struct MeshRenderer {
  gpu::RenderPipeline pipeline;
  MeshBuffer vertex_buffer;
  MeshBuffer index_buffer;
  gpu::Buffer uniform_buffer;
  gpu::BindGroup uniform_bind_group;
  gpu::BindGroupLayout texture_bind_group_layout;
  std::unordered_map<gui::TextureId, TextureEntry> textures;
  std::unordered_map<gui::TextureOptions, gpu::Sampler> samplers;
  Locals last_locals;  // zero, which differs from every value a frame writes
  std::uint64_t next_user_texture_id = 0;
  CallbackResources callback_resources;
  RenderOptions render_options;
};

// A value behind a read-write lock: write() for exclusive use, read() for shared use.
template <typename T>
class RwLock {
public:
  template <typename... Args>
  explicit RwLock(Args&&... args) : m_value(std::forward<Args>(args)...) {}

  class WriteGuard {
  public:
    explicit WriteGuard(RwLock& owner) : m_lock(owner.m_mutex), m_value(&owner.m_value) {}
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

  private:
    std::unique_lock<std::shared_mutex> m_lock;
    T* m_value;
  };
  class ReadGuard {
  public:
    explicit ReadGuard(RwLock& owner) : m_lock(owner.m_mutex), m_value(&owner.m_value) {}
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return m_value; }

  private:
    std::shared_lock<std::shared_mutex> m_lock;
    const T* m_value;
  };

  [[nodiscard]] WriteGuard write() { return WriteGuard(*this); }
  [[nodiscard]] ReadGuard read() { return ReadGuard(*this); }

private:
  std::shared_mutex m_mutex;
  T m_value;
};

using SharedRenderer = std::shared_ptr<RwLock<MeshRenderer>>;

// ---- Custom paint ----------------------------------------------------------------------------

// The frame's surface size in pixels and its scale.
struct FrameScreen {
  std::array<std::uint32_t, 2> size_px{};
  float pixels_per_point = 1.0f;
};

struct CustomPaintInfo {
  gui::Rect viewport;   // the primitive's own rectangle in points
  gui::Rect clip_rect;  // in points
  std::array<std::uint32_t, 2> screen_size_px{};
  float pixels_per_point = 1.0f;
};

// Code that an application places among its shapes. The painter calls prepare and after_prepare
// for every such primitive of a frame (renderer locked for writing), then paint inside the frame's
// render pass, with the viewport set to the primitive's rectangle.
class CustomPaint {
public:
  virtual ~CustomPaint() = default;
  [[nodiscard]] virtual std::vector<gpu::CommandBuffer> prepare(const gpu::Device& device, const gpu::Queue& queue,
                                                                const FrameScreen& screen,
                                                                gpu::CommandEncoder& encoder,
                                                                CallbackResources& resources) = 0;
  [[nodiscard]] virtual std::vector<gpu::CommandBuffer> after_prepare(const gpu::Device& device,
                                                                      const gpu::Queue& queue,
                                                                      gpu::CommandEncoder& encoder,
                                                                      CallbackResources& resources) = 0;
  virtual void paint(const CustomPaintInfo& info, gpu::RenderPassEncoder& pass,
                     const CallbackResources& resources) const = 0;
};

// The one payload type of a paint callback that the painter recognises; others are ignored.
using CustomPaintPayload = std::shared_ptr<CustomPaint>;

// ---- Device, surfaces --------------------------------------------------------------------------

struct DeviceState {
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
  gpu::TextureFormat target_format = gpu::TextureFormat::undefined;
  SharedRenderer renderer;
};

struct ViewportSurface {
  gpu::Surface surface;
  std::uint32_t width = 0;   // pixels; 0 until the window first has an area
  std::uint32_t height = 0;
  gpu::CompositeAlphaMode alpha_mode = gpu::CompositeAlphaMode::automatic;
  bool resizing = false;
};

// A native window as the painter takes it: the handle the GPU layer makes a surface for (an HWND
// on Windows) and a way to read its inner size in physical pixels, asked when it is attached.
struct NativeWindow {
  void* handle = nullptr;
  std::function<std::array<std::uint32_t, 2>()> inner_size;
};

// Why attach_window failed; no text comes with it.
enum class PainterError : std::uint32_t {
  surface_creation_failed = 0,
  no_adapter = 1,
  device_request_failed = 2,
  no_surface_format = 3,
};

// ---- Screen capture ----------------------------------------------------------------------------

struct ScreenCapture {
  gpu::Texture capture_texture;
  std::uint32_t unpadded_row_bytes = 0;
  std::uint32_t padded_row_bytes = 0;
  gpu::RenderPipeline copy_pipeline;
  gpu::BindGroup copy_bind_group;
};

struct CaptureMessage {
  gui::ViewportId viewport_id;
  std::vector<gui::UserData> user_data;
  gui::ColorImage image;
};

// The capture channel: unbounded, first in first out. Senders are cheap clones; a message sent
// after the receiver is gone is dropped without a word.
struct CaptureQueue {
  std::mutex mutex;
  std::deque<CaptureMessage> messages;
};

class CaptureSender {
public:
  CaptureSender() = default;
  explicit CaptureSender(std::weak_ptr<CaptureQueue> queue) : m_queue(std::move(queue)) {}
  void send(CaptureMessage message) const {
    const auto queue = m_queue.lock();
    if (!queue) return;
    std::lock_guard lock(queue->mutex);
    queue->messages.push_back(std::move(message));
  }

private:
  std::weak_ptr<CaptureQueue> m_queue;
};

class CaptureReceiver {
public:
  CaptureReceiver() = default;
  explicit CaptureReceiver(std::shared_ptr<CaptureQueue> queue) : m_queue(std::move(queue)) {}
  // The oldest waiting message, without blocking.
  [[nodiscard]] std::optional<CaptureMessage> try_receive() const {
    if (!m_queue) return std::nullopt;
    std::lock_guard lock(m_queue->mutex);
    if (m_queue->messages.empty()) return std::nullopt;
    CaptureMessage message = std::move(m_queue->messages.front());
    m_queue->messages.pop_front();
    return message;
  }

private:
  std::shared_ptr<CaptureQueue> m_queue;
};

[[nodiscard]] inline std::pair<CaptureSender, CaptureReceiver> make_capture_channel() {
  auto queue = std::make_shared<CaptureQueue>();
  return {CaptureSender(queue), CaptureReceiver(queue)};
}

}  // namespace gpu_painter
