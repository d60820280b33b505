/*
 * Ties the stages together: parse() reads and checks a module, and translate() picks an entry
 * point by name and hands it to the writer of the wanted language.
 */
#include "platform/gpu/wgsl/translate.hpp"

#include "platform/gpu/wgsl/syntax.hpp"
#include "platform/gpu/wgsl/writer.hpp"

#include "platform/base/try.hpp"

namespace gpu::wgsl {

std::string Diagnostic::text() const {
  return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

std::expected<std::shared_ptr<const Module>, Diagnostic> parse(std::string_view wgsl) {
  auto module = TRY(parse_module(wgsl));
  // Either step returns its diagnostic at once, so the caller gets a module only after both
  // succeed.
  TRY(check_module(*module));
  return std::shared_ptr<const Module>(std::move(module));
}

const ModuleInfo& info(const Module& module) { return module.info; }

std::expected<Translation, Diagnostic> translate(const Module& module, std::string_view entry_point, Language language) {
  for (const auto& function : module.functions) {
    // A matching name is not enough: a plain helper function has no stage and is passed over.
    if (function->name != entry_point || !function->stage) continue;
    return language == Language::glsl330 ? write_glsl(module, *function) : write_hlsl(module, *function);
  }
  return std::unexpected(
      Diagnostic{.line = 0, .column = 0, .message = "no entry point named '" + std::string(entry_point) + "'"});
}

}  // namespace gpu::wgsl
