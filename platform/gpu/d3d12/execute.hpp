// Turning the front end's recorded command lists into one Direct3D 12 command list: resource
// state transitions, render passes with their clears and resolves, draws with their root
// arguments, and texture-to-buffer copies.
#pragma once
#include "platform/gpu/d3d12/objects.hpp"

namespace gpu::d3d12 {

// Collects the transitions that bring resources into the states the next commands need, and
// records them together.
class StateTracker {
public:
  StateTracker(ID3D12GraphicsCommandList* list, std::uint64_t serial) : m_list(list), m_serial(serial) {}
  ~StateTracker() { flush(); }
  StateTracker(const StateTracker&) = delete;
  StateTracker& operator=(const StateTracker&) = delete;

  void need(ID3D12Resource* resource, TrackedState& tracked, D3D12_RESOURCE_STATES wanted);
  void flush();

private:
  ID3D12GraphicsCommandList* m_list;
  std::uint64_t m_serial;
  std::array<D3D12_RESOURCE_BARRIER, 16> m_barriers{};
  std::uint32_t m_count = 0;
};

class Executor {
public:
  Executor(D3d12Device& device, ID3D12GraphicsCommandList* list, std::uint64_t serial);
  void run(const detail::CommandList& commands);
  // Swap chains' buffers go back to the present state.
  void finish();

private:
  struct BoundGroup {
    D3d12BindGroup* group = nullptr;
    const std::uint32_t* dynamic_offsets = nullptr;
  };
  struct BoundVertexBuffer {
    D3d12Buffer* buffer = nullptr;
    std::uint64_t offset = 0, size = 0;
  };
  void begin_pass(const detail::CommandList& commands, std::size_t index);
  void end_pass();
  void prepare_draw();
  void copy_texture_to_buffer(const detail::CopyTextureToBufferCommand& copy);
  void note_presentable(D3d12Texture& texture);

  D3d12Device& m_device;
  ID3D12GraphicsCommandList* m_list;
  std::uint64_t m_serial;
  StateTracker m_states;
  ExecutorScratch& m_scratch;

  // The open pass.
  const detail::CommandList* m_pass_list = nullptr;
  std::uint32_t m_first_color = 0, m_color_count = 0;
  D3d12Pipeline* m_pipeline = nullptr;
  ID3D12RootSignature* m_root_signature = nullptr;
  bool m_pipeline_dirty = false;
  std::array<BoundGroup, 4> m_groups{};
  std::uint32_t m_dirty_groups = 0;
  std::array<BoundVertexBuffer, 8> m_vertex_buffers{};
  std::uint32_t m_dirty_vertex_buffers = 0;
};

}  // namespace gpu::d3d12
