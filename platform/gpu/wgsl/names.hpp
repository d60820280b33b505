// Names in the translated text. A WGSL name is kept when it means nothing to GLSL or HLSL (no
// keyword, built-in function, type name or reserved form); otherwise, and where a local would
// shadow another name, it gets a generated one. Generated names start with an underscore, which
// kept names never do, so the two never meet.
#pragma once
#include "platform/gpu/wgsl/syntax.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace gpu::wgsl {

class Names {
 public:
  explicit Names(const Module&);

  // Structs, functions, module variables and constants, parameters and locals.
  const std::string& of(const void* declaration) const;
  const std::string& member(const StructDecl&, std::size_t index) const;

 private:
  void name_locals(const FunctionDecl&);
  void name_block(const Block&, std::unordered_set<std::string>& used, std::uint32_t& counter);
  void name_local(const VariableDecl&, std::unordered_set<std::string>& used, std::uint32_t& counter);

  std::unordered_set<std::string> m_module_names;
  std::unordered_map<const void*, std::string> m_names;
  std::unordered_map<const StructDecl*, std::vector<std::string>> m_members;
};

// True when `name` can stand in GLSL 330 and HLSL 5.0 output as it is.
[[nodiscard]] bool is_safe_output_name(std::string_view name);

}  // namespace gpu::wgsl
