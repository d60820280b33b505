// The front end's own objects behind the public Instance, Surface, Device and Queue handles, and
// the checks that several of its files share. Not for the layer's users nor the back ends.
#pragma once
#include "platform/gpu/backend.hpp"

#include <optional>

namespace gpu::detail {

class InstanceObject : public Object {
public:
  InstanceDescriptor descriptor;
  std::vector<Ref<InstanceBackend>> backends;  // the started ones, in the layer's order
  // Asked of the back ends on first use, then kept: adapters do not come and go here.
  std::optional<std::vector<Ref<AdapterBase>>> adapters;
  const std::vector<Ref<AdapterBase>>& all_adapters();
};

class SurfaceObject : public Object {
public:
  void* window = nullptr;
  Ref<InstanceObject> instance;
  Ref<DeviceBase> device;          // the device of the current configuration
  Ref<SwapChainBase> swap_chain;   // made on the first configuration with a device
  std::optional<SurfaceConfiguration> configuration;
  bool acquired = false;
};

// What users' Device and Queue handles point at; its end shuts the device's queue down.
class DeviceHandleObject : public Object {
public:
  explicit DeviceHandleObject(Ref<DeviceBase> made) : device(std::move(made)) {}
  ~DeviceHandleObject() override;
  Ref<DeviceBase> device;
};

[[nodiscard]] DeviceBase& device_of(const SharedHandle& device_or_queue);

// Submission bookkeeping shared by Queue::submit and Device::poll: recycles finished lists and
// runs the callbacks of mappings whose work is complete.
void process_completed(DeviceBase& device);

// A command list from the device's pool, cleared.
[[nodiscard]] CommandList* take_command_list(DeviceBase& device);
void return_command_list(DeviceBase& device, CommandList* list);

}  // namespace gpu::detail

namespace gpu::detail {

// Adapter positions (into `types`) in the order a request with this preference tries them:
// high performance discrete, integrated, other, virtual, CPU; low power swaps the first two;
// none keeps the given order. Ties keep the given order.
[[nodiscard]] std::vector<std::size_t> order_by_preference(std::span<const DeviceType> types,
                                                           PowerPreference preference);

}  // namespace gpu::detail
