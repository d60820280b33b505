// Loading the back end's system libraries, and compiling HLSL with FXC (D3DCompile) or DXC.
#include "platform/gpu/d3d12/library.hpp"

#include "platform/base/utf.hpp"

#include <cstdio>

namespace gpu::d3d12 {

namespace {

// The few DXC interfaces the back end calls; MinGW-w64 has no header for them. A DXC blob is an
// ID3DBlob by contract, and the result's first methods are those of its operation-result base.
struct DxcBuffer {
  // The order and types of these fields are the binary layout the compiler reads through the
  // pointer it is given, so they can't be rearranged or widened.
  const void* ptr;
  SIZE_T size;
  UINT encoding;
};
// Calls go through the vtable by position: these three methods must follow IUnknown's in exactly
// this order, or a call would land in a different function.
struct DxcOperationResult : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResult(ID3DBlob** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(ID3DBlob** errors) = 0;
};
struct DxcCompiler3 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Compile(const DxcBuffer* source, LPCWSTR* arguments, UINT32 argument_count,
                                            IUnknown* include_handler, REFIID iid, void** result) = 0;
};
// Each interface id has to match the struct whose pointer receives the object, because the void**
// cast hides any mismatch from the type checker.
constexpr GUID clsid_dxc_compiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
constexpr GUID iid_dxc_compiler3 = {0x228b4687, 0x5a6a, 0x4730, {0x90, 0x0c, 0x97, 0x02, 0xb2, 0x20, 0x3f, 0x54}};
constexpr GUID iid_dxc_result = {0x58346cda, 0xdde7, 0x4497, {0x94, 0x61, 0x6f, 0x87, 0xaf, 0x5e, 0x06, 0x59}};
constexpr UINT dxc_utf8 = 65001;

// System libraries come from the system folder only, never from the program's folder or the
// current one, where anyone could have put a file of that name.
win::Module load_system(const wchar_t* name) { return win::Module(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)); }

// Gives null both when the module did not load and when it lacks the export, so callers test only
// the pointer. F is not checked against the real function; a wrong signature here still compiles.
template <typename F>
F entry(const win::Module& module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)));
}

// Turns a compiler's message blob into text for an error string; a null blob gives an empty
// string. Trailing terminators and line ends go, so "error X\n\0" becomes "error X".
std::string blob_text(ID3DBlob* blob) {
  if (!blob) return {};
  std::string text(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Copies the bytecode out, so the result outlives the blob. The blob must not be null; both
// compile functions check that first.
std::vector<std::byte> blob_bytes(ID3DBlob* blob) {
  const auto* bytes = static_cast<const std::byte*>(blob->GetBufferPointer());
  return {bytes, bytes + blob->GetBufferSize()};
}

std::expected<std::vector<std::byte>, std::string> compile_fxc(const Library& library, std::string_view source,
                                                               std::string_view entry_point, bool vertex_stage) {
  // D3DCompile wants a zero-terminated entry name, which a string_view does not promise; this copy
  // has to live until the call returns.
  const std::string entry_name(entry_point);
  Com<ID3DBlob> code, errors;
  const HRESULT result = library.compile(source.data(), source.size(), nullptr, nullptr, nullptr, entry_name.c_str(),
                                         vertex_stage ? "vs_5_0" : "ps_5_0", D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.put(),
                                         errors.put());
  // Messages are read on failure only; warnings from a successful compile are dropped.
  if (FAILED(result) || !code) return std::unexpected("FXC: " + hresult_text(result) + ": " + blob_text(errors.get()));
  return blob_bytes(code.get());
}

std::expected<std::vector<std::byte>, std::string> compile_dxc(const Library& library, std::string_view source,
                                                               std::string_view entry_point, bool vertex_stage) {
  Com<DxcCompiler3> compiler;
  HRESULT result = library.dxc_create_instance(clsid_dxc_compiler, iid_dxc_compiler3, reinterpret_cast<void**>(compiler.put()));
  if (FAILED(result)) return std::unexpected("DXC: no compiler: " + hresult_text(result));
  const std::wstring entry_name = base::widen(entry_point);
  // Shader model 6.0 is the least DXC makes and all the translated HLSL needs.
  LPCWSTR arguments[] = {L"-E", entry_name.c_str(), L"-T", vertex_stage ? L"vs_6_0" : L"ps_6_0", L"-O3"};
  const DxcBuffer buffer{source.data(), source.size(), dxc_utf8};
  Com<DxcOperationResult> outcome;
  result = compiler->Compile(&buffer, arguments, static_cast<UINT32>(std::size(arguments)), nullptr, iid_dxc_result,
                             reinterpret_cast<void**>(outcome.put()));
  // This covers a call that could not run at all. Errors in the HLSL itself show up in the status
  // read from the outcome below.
  if (FAILED(result)) return std::unexpected("DXC: " + hresult_text(result));
  HRESULT status = S_OK;
  outcome->GetStatus(&status);
  Com<ID3DBlob> code;
  if (SUCCEEDED(status)) outcome->GetResult(code.put());
  // An empty blob counts as failure too, so a caller never gets zero bytes of bytecode as a
  // success.
  if (FAILED(status) || !code || code->GetBufferSize() == 0) {
    Com<ID3DBlob> errors;
    outcome->GetErrorBuffer(errors.put());
    return std::unexpected("DXC: " + hresult_text(status) + ": " + blob_text(errors.get()));
  }
  return blob_bytes(code.get());
}

}  // namespace

// The entry pointers are valid only while their DLLs stay loaded, which is why the modules are
// kept in the same Library as the pointers.
std::shared_ptr<const Library> load_library(const BackendOptions& options) {
  auto library = std::make_shared<Library>();
  library->d3d12_module = load_system(L"d3d12.dll");
  library->dxgi_module = load_system(L"dxgi.dll");
  library->create_device = entry<PFN_D3D12_CREATE_DEVICE>(library->d3d12_module, "D3D12CreateDevice");
  library->get_debug_interface = entry<PFN_D3D12_GET_DEBUG_INTERFACE>(library->d3d12_module, "D3D12GetDebugInterface");
  library->serialize_root_signature =
      entry<decltype(&D3D12SerializeRootSignature)>(library->d3d12_module, "D3D12SerializeRootSignature");
  library->create_factory = entry<CreateDxgiFactory2>(library->dxgi_module, "CreateDXGIFactory2");
  if (options.dx12_shader_compiler == Dx12Compiler::dynamic_dxc) {
    // DXC's output must be signed by dxil.dll before a driver takes it: without both, FXC.
    auto dxil = load_system(L"dxil.dll");
    auto dxc = load_system(L"dxcompiler.dll");
    if (dxil && dxc) {
      // The entry must be looked up before dxc is moved into the library, since the lookup goes
      // through the local module.
      library->dxc_create_instance = entry<DxcCreateInstance>(dxc, "DxcCreateInstance");
      library->dxil_module = std::move(dxil);
      library->dxc_module = std::move(dxc);
    }
  }
  // Loaded even when DXC was found, because compile_hlsl still takes requests for FXC.
  library->fxc_module = load_system(L"d3dcompiler_47.dll");
  library->compile = entry<pD3DCompile>(library->fxc_module, "D3DCompile");
  if (options.dx12_presentation == Dx12Presentation::composition_visual) {
    library->composition_module = load_system(L"dcomp.dll");
    library->create_composition_device = entry<DCompositionCreateDevice>(library->composition_module, "DCompositionCreateDevice");
  }
  return library;
}

std::expected<std::vector<std::byte>, std::string> compile_hlsl(const Library& library, ShaderCompiler compiler,
                                                                std::string_view source, std::string_view entry_point,
                                                                bool vertex_stage) {
  // A request for DXC without its entry falls through to FXC rather than failing.
  if (compiler == ShaderCompiler::dxc && library.dxc_create_instance)
    return compile_dxc(library, source, entry_point, vertex_stage);
  // Reachable on a usable library: usable() accepts DXC alone, so an FXC request can still find no
  // entry here.
  if (!library.compile) return std::unexpected("no HLSL compiler could be loaded");
  return compile_fxc(library, source, entry_point, vertex_stage);
}

std::string hresult_text(HRESULT result) {
  char code[16];
  // The cast makes the negative values of failed results print as eight hex digits, such as
  // 0x887A0005; with the prefix and terminator that takes 11 of the 16 characters.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  wchar_t* message = nullptr;
  // With the allocate flag the system writes a buffer's address into message, hence the cast of a
  // pointer to a pointer. Ignoring inserts leaves placeholders such as %1 as they are, as no
  // arguments are passed.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = code;
  if (length > 0 && message) {
    std::wstring_view wide(message, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.remove_suffix(1);
    text += " (" + base::narrow(wide) + ")";
  }
  // The view above points into this buffer, so it is freed only after the text has been copied
  // out.
  if (message) LocalFree(message);
  return text;
}

}  // namespace gpu::d3d12
