// Instance, adapters and surfaces: starting the back ends, choosing an adapter, and a window's
// configuration, acquisition and presentation.
#include "platform/gpu/front.hpp"

#include <algorithm>

namespace gpu {
namespace detail {

// Turns calls on the public handles into work on the reference-counted objects behind them.
// Started back ends supply adapters, one adapter is filtered and ranked for a request, and the
// device made from it remembers that adapter, which is how a surface later finds out what it may
// be configured with. A surface's state lives in one shared object: its swap chain, the device
// that made it, the resolved configuration and an acquired flag. That flag enforces the frame
// order: configure, then get_current_texture and present in turn. Requests hand back an error
// text, while misuse of a surface goes to validation_error.
std::vector<std::size_t> order_by_preference(std::span<const DeviceType> types, PowerPreference preference) {
  std::vector<std::size_t> order(types.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (preference == PowerPreference::none) return order;
  // Lower ranks come first. low_power only swaps the top two places; the other device types rank
  // the same under either preference.
  const auto rank = [preference](DeviceType type) {
    switch (type) {
    case DeviceType::discrete_gpu: return preference == PowerPreference::low_power ? 1 : 0;
    case DeviceType::integrated_gpu: return preference == PowerPreference::low_power ? 0 : 1;
    case DeviceType::other: return 2;
    case DeviceType::virtual_gpu: return 3;
    case DeviceType::cpu: return 4;
    }
    return 2;
  };
  // The sort moves indices, not types, so the caller can apply the result to its own list. For
  // {cpu, integrated, discrete} without low_power the ranks are 4, 1, 0 and the order becomes {2,
  // 1, 0}. Stability keeps adapters of equal rank in the layer's order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank(types[a]) < rank(types[b]); });
  return order;
}

const std::vector<Ref<AdapterBase>>& InstanceObject::all_adapters() {
  // Gathered on first use and then kept. An empty list still counts as gathered, so back ends that
  // offered nothing are not asked again.
  if (!adapters) {
    adapters.emplace();
    for (const auto& backend : backends)
      for (auto& adapter : backend->enumerate_adapters()) adapters->push_back(std::move(adapter));
  }
  return *adapters;
}

}  // namespace detail

using namespace detail;

Instance create_instance(const InstanceDescriptor& descriptor) {
  auto instance = make_ref<InstanceObject>();
  instance->descriptor = descriptor;
  // No browser GPU exists on this platform.
  const Backends wanted = descriptor.backends & ~Backends::browser_webgpu;
  for (const auto& registration : registered_backends()) {
    if (!contains(wanted, backend_bit(registration.type)) || !registration.create) continue;
    // A back end that returns nothing is left out, so the instance may end up with none;
    // request_adapter then reports that no adapter is available.
    if (auto backend = registration.create(descriptor)) instance->backends.push_back(std::move(backend));
  }
  return Instance(instance.get());
}

std::vector<Adapter> Instance::enumerate_adapters(Backends backends) const {
  std::vector<Adapter> adapters;
  for (const auto& adapter : object_of<InstanceObject>(*this).all_adapters())
    if (contains(backends, backend_bit(adapter->info.backend))) adapters.emplace_back(adapter.get());
  return adapters;
}

std::expected<Adapter, std::string> Instance::request_adapter(const RequestAdapterOptions& options) const {
  auto& instance = object_of<InstanceObject>(*this);
  // Parallel lists: an index into types is also an index into candidates, so both must grow
  // together. The raw pointers stay valid because the instance's own list holds the adapters.
  std::vector<AdapterBase*> candidates;
  std::vector<DeviceType> types;
  for (const auto& adapter : instance.all_adapters()) {
    if (options.force_fallback_adapter && adapter->info.device_type != DeviceType::cpu) continue;
    // Adapters with a shader refusal are passed over here, though enumerate_adapters still lists
    // them.
    if (!adapter->shader_refusal.empty()) continue;
    if (options.compatible_surface) {
      const auto& surface = object_of<SurfaceObject>(options.compatible_surface);
      if (adapter->surface_capabilities(surface.window).formats.empty()) continue;
    }
    candidates.push_back(adapter.get());
    types.push_back(adapter->info.device_type);
  }
  // Must come before the ranking, whose front() needs at least one entry.
  if (candidates.empty()) {
    return std::unexpected(options.compatible_surface ? "no adapter can present to the surface"
                                                      : "no adapter is available");
  }
  return Adapter(candidates[order_by_preference(types, options.power_preference).front()]);
}

std::expected<Surface, std::string> Instance::create_surface(void* window) const {
  if (!window) return std::unexpected("no window was given for the surface");
  auto surface = make_ref<SurfaceObject>();
  surface->window = window;
  surface->instance = &object_of<InstanceObject>(*this);
  return Surface(surface.get());
}

const AdapterInfo& Adapter::info() const { return object_of<AdapterBase>(*this).info; }
const Limits& Adapter::limits() const { return object_of<AdapterBase>(*this).limits; }
Features Adapter::features() const { return object_of<AdapterBase>(*this).features; }

std::expected<Device, std::string> Adapter::request_device(const DeviceDescriptor& descriptor) const {
  auto& adapter = object_of<AdapterBase>(*this);
  const std::string refused = "device request '" + descriptor.label + "' refused: ";
  if (!contains(adapter.features, descriptor.required_features))
    return std::unexpected(refused + "a required feature is not offered");
  if (const auto shortfall = limits_shortfall(descriptor.required_limits, adapter.limits))
    return std::unexpected(refused + *shortfall);
  auto made = adapter.create_device(descriptor);
  if (!made) return std::unexpected(refused + made.error());
  Ref<DeviceBase> device = std::move(*made);
  device->label = descriptor.label;
  // The device is held to the limits it asked for, not to all the adapter has. With 8192 required
  // for max_texture_dimension_2d on an adapter that offers 16384, a surface 10000 wide is refused
  // in Surface::configure.
  device->limits = descriptor.required_limits;
  device->features = descriptor.required_features;
  device->adapter = &adapter;
  // Room for a few frames in flight, so that warm frames never grow these.
  device->free_lists.reserve(16);
  device->in_flight.reserve(16);
  device->written_since_submit.reserve(16);
  device->pending_maps.reserve(8);
  device->ready_maps.reserve(8);
  // A Device handle points at this wrapper rather than at the DeviceBase, which is why configure
  // goes through device_of instead of object_of.
  auto handle = make_ref<DeviceHandleObject>(std::move(device));
  return Device(handle.get());
}

// ---- Surface -----------------------------------------------------------------------------------

namespace {

bool listed(const auto& list, const auto& value) { return std::ranges::find(list, value) != list.end(); }

// Offered {fifo, mailbox}, auto_no_vsync gives mailbox and auto_vsync gives fifo. The fifo
// fallback and explicit modes are returned unchecked; configure tests the result against the
// offered list.
PresentMode resolve_present_mode(PresentMode mode, const std::vector<PresentMode>& offered) {
  if (mode == PresentMode::auto_vsync) return listed(offered, PresentMode::fifo_relaxed) ? PresentMode::fifo_relaxed : PresentMode::fifo;
  if (mode == PresentMode::auto_no_vsync) {
    for (const auto candidate : {PresentMode::immediate, PresentMode::mailbox})
      if (listed(offered, candidate)) return candidate;
    return PresentMode::fifo;
  }
  return mode;
}

CompositeAlphaMode resolve_alpha_mode(CompositeAlphaMode mode, const std::vector<CompositeAlphaMode>& offered) {
  if (mode != CompositeAlphaMode::automatic) return mode;
  // The empty test protects front() below. With nothing offered the result is opaque, which
  // configure then rejects as not offered.
  if (listed(offered, CompositeAlphaMode::opaque) || offered.empty()) return CompositeAlphaMode::opaque;
  return offered.front();
}

// Formats without a partner come back unchanged, so for them configure accepts only the surface
// format itself as a view format.
TextureFormat srgb_partner(TextureFormat format) {
  switch (format) {
  case TextureFormat::rgba8_unorm: return TextureFormat::rgba8_unorm_srgb;
  case TextureFormat::rgba8_unorm_srgb: return TextureFormat::rgba8_unorm;
  case TextureFormat::bgra8_unorm: return TextureFormat::bgra8_unorm_srgb;
  case TextureFormat::bgra8_unorm_srgb: return TextureFormat::bgra8_unorm;
  default: return format;
  }
}

constexpr std::string_view surface_kind = "surface";

}  // namespace

SurfaceCapabilities Surface::capabilities(const Adapter& adapter) const {
  return object_of<AdapterBase>(adapter).surface_capabilities(object_of<SurfaceObject>(*this).window);
}

// Every check runs before the surface is changed, and the code after each one relies on
// validation_error not returning.
void Surface::configure(const Device& device_handle, const SurfaceConfiguration& configuration) const {
  auto& surface = object_of<SurfaceObject>(*this);
  if (!device_handle) validation_error(surface_kind, "", "configured without a device");
  DeviceBase& device = device_of(device_handle);
  const auto caps = device.adapter->surface_capabilities(surface.window);
  const auto fail = [&](std::string_view why) { validation_error(surface_kind, device.label, why); };
  if (caps.formats.empty()) fail("the device's adapter cannot present to this surface");
  if (configuration.width == 0 || configuration.height == 0) fail("configured with a width or height of 0");
  if (configuration.width > device.limits.max_texture_dimension_2d ||
      configuration.height > device.limits.max_texture_dimension_2d)
    fail("configured larger than the device's max_texture_dimension_2d");
  if (!listed(caps.formats, configuration.format))
    fail(std::string("format ") + format_name(configuration.format) + " is not offered");
  if (!contains(caps.usages, configuration.usage)) fail("a usage is not offered");
  for (const auto format : configuration.view_formats)
    if (format != configuration.format && format != srgb_partner(configuration.format))
      fail(std::string("view format ") + format_name(format) + " does not fit the surface format");
  if (surface.acquired) fail("configured while a texture is acquired and not presented");

  // Resolved before being checked and passed on, so a swap chain never sees an automatic present
  // mode. The GL one would otherwise treat auto_no_vsync as its default, interval 1.
  SurfaceConfiguration resolved = configuration;
  resolved.present_mode = resolve_present_mode(configuration.present_mode, caps.present_modes);
  resolved.alpha_mode = resolve_alpha_mode(configuration.alpha_mode, caps.alpha_modes);
  if (!listed(caps.present_modes, resolved.present_mode)) fail("the present mode is not offered");
  if (!listed(caps.alpha_modes, resolved.alpha_mode)) fail("the alpha mode is not offered");

  // A swap chain is tied to the device that made it. On a change of device the old one lets go of
  // its textures before the new device makes another for the same window; on the same device, as
  // after a resize, it is reused.
  if (surface.swap_chain && surface.device.get() != &device) {
    surface.swap_chain->unconfigure();
    surface.swap_chain = {};
  }
  if (!surface.swap_chain) surface.swap_chain = device.create_swap_chain(surface.window);
  surface.device = &device;
  surface.swap_chain->configure(resolved);
  surface.configuration = std::move(resolved);
}

// The swap chain object stays for a later configure on the same device. Clearing the flag lets
// that configure succeed even if a texture was acquired and never presented.
void Surface::unconfigure() const {
  auto& surface = object_of<SurfaceObject>(*this);
  if (surface.swap_chain) surface.swap_chain->unconfigure();
  surface.configuration.reset();
  surface.acquired = false;
}

SurfaceTexture Surface::get_current_texture() const {
  auto& surface = object_of<SurfaceObject>(*this);
  // Only configure sets the configuration, after the swap chain and device, so passing this check
  // means both are there.
  if (!surface.configuration) validation_error(surface_kind, "", "a texture was asked of a surface that is not configured");
  if (surface.acquired) validation_error(surface_kind, surface.device->label, "a texture was asked before the last one was presented");
  auto [status, texture] = surface.swap_chain->acquire();
  SurfaceTexture result;
  result.status = status;
  // Only a texture really handed out sets the flag. If an 800x600 surface's window grows to
  // 1024x768, the GL swap chain answers outdated, the flag stays clear, and the caller can
  // configure the new size at once.
  if ((status == SurfaceTextureStatus::success || status == SurfaceTextureStatus::suboptimal) && texture) {
    result.texture = Texture(texture.get());
    surface.acquired = true;
  }
  return result;
}

void Surface::present() const {
  auto& surface = object_of<SurfaceObject>(*this);
  // The flag also vouches for the swap chain used below, since it is set only after a successful
  // acquire. Each acquired texture can be presented once.
  if (!surface.acquired) validation_error(surface_kind, "", "present without an acquired texture");
  surface.acquired = false;
  surface.swap_chain->present();
}

}  // namespace gpu
