// Arbitrary text through the whole translator: parse, and for a module that parses, every entry
// point in both languages. Nothing may crash, hang or trip a sanitizer.
#include "platform/gpu/wgsl/translate.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto module = gpu::wgsl::parse(text);
  if (!module) return 0;
  for (const auto& entry : gpu::wgsl::info(**module).entry_points) {
    for (auto language : {gpu::wgsl::Language::glsl330, gpu::wgsl::Language::hlsl50}) {
      (void)gpu::wgsl::translate(**module, entry.name, language);
    }
  }
  return 0;
}
