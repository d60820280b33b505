// The system libraries of the Direct3D 12 back end, loaded at run time (the program imports
// none of them): d3d12.dll and dxgi.dll always, the HLSL compiler the instance chose
// (d3dcompiler_47.dll, or dxcompiler.dll with dxil.dll), and dcomp.dll for composition swap
// chains. A library that is missing leaves its entries empty; the back end then offers less.
#pragma once
#include "platform/gpu/types.hpp"
#include "platform/win/handle.hpp"

// COM methods that return a structure (descriptor heap starts) hand it back through a hidden
// pointer on Windows; GCC needs MinGW-w64's explicit form of them to call them that way.
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif
#include <d3d12.h>
#include <d3dcompiler.h>
#include <dxgi1_6.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gpu::d3d12 {

template <typename T>
using Com = win::ComPtr<T>;

// The compiler that turns the translated HLSL into shader bytecode.
enum class ShaderCompiler : std::uint32_t { fxc = 0, dxc = 1 };

using CreateDxgiFactory2 = HRESULT(WINAPI*)(UINT flags, REFIID iid, void** factory);
using DxcCreateInstance = HRESULT(WINAPI*)(REFCLSID clsid, REFIID iid, void** object);
using DCompositionCreateDevice = HRESULT(WINAPI*)(IDXGIDevice* device, REFIID iid, void** composition);

struct Library {
  win::Module d3d12_module, dxgi_module, fxc_module, dxc_module, dxil_module, composition_module;
  PFN_D3D12_CREATE_DEVICE create_device = nullptr;
  PFN_D3D12_GET_DEBUG_INTERFACE get_debug_interface = nullptr;
  decltype(&D3D12SerializeRootSignature) serialize_root_signature = nullptr;
  CreateDxgiFactory2 create_factory = nullptr;
  pD3DCompile compile = nullptr;                 // FXC
  DxcCreateInstance dxc_create_instance = nullptr;  // set only when DXC was chosen and both DLLs load
  DCompositionCreateDevice create_composition_device = nullptr;  // set only for visual presentation

  // The compiler an instance with these options gets: FXC unless DXC is asked for and present;
  // "staticdxc" (a DXC linked into the program, which this program has not) is answered as FXC.
  [[nodiscard]] ShaderCompiler compiler() const { return dxc_create_instance ? ShaderCompiler::dxc : ShaderCompiler::fxc; }
  // Whether the back end can start at all.
  [[nodiscard]] bool usable() const {
    return create_device && serialize_root_signature && create_factory && (compile || dxc_create_instance);
  }
};

// Loads what the options need. Never fails: what is missing stays empty.
[[nodiscard]] std::shared_ptr<const Library> load_library(const BackendOptions& options);

// Shader bytecode, or the compiler's message.
[[nodiscard]] std::expected<std::vector<std::byte>, std::string> compile_hlsl(const Library& library, ShaderCompiler compiler,
                                                                            std::string_view source, std::string_view entry_point,
                                                                            bool vertex_stage);

// "0x887A0005" and, where Windows has one, its text.
[[nodiscard]] std::string hresult_text(HRESULT result);

}  // namespace gpu::d3d12
