// The layer's back ends, in the layer's order: the order in which adapters are listed and in
// which equal adapters are chosen. A back end that is not part of this build is listed with no
// factory and offers nothing.
#include "platform/gpu/backend.hpp"

#include <array>

namespace gpu::detail {

#ifdef _WIN32
Ref<InstanceBackend> create_d3d12_backend(const InstanceDescriptor& descriptor);
Ref<InstanceBackend> create_gl_backend(const InstanceDescriptor& descriptor);
#endif

std::span<const BackendRegistration> registered_backends() {
  static constexpr std::array registrations = {
#ifdef _WIN32
      BackendRegistration{BackendType::dx12, &create_d3d12_backend},
#else
      BackendRegistration{BackendType::dx12, nullptr},
#endif
#ifdef _WIN32
      BackendRegistration{BackendType::gl, &create_gl_backend},
#else
      BackendRegistration{BackendType::gl, nullptr},
#endif
      BackendRegistration{BackendType::vulkan, nullptr},
      BackendRegistration{BackendType::metal, nullptr},
      BackendRegistration{BackendType::browser_webgpu, nullptr},
      BackendRegistration{BackendType::noop, nullptr},
  };
  return registrations;
}

}  // namespace gpu::detail
