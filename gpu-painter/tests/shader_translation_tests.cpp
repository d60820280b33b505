// The painter's two shaders through the GPU layer's WGSL translator: what the modules declare, and
// every entry point's GLSL 330 and HLSL 5.0 compiled by glslangValidator.
#include "gpu-painter/src/shaders.hpp"
#include "platform/gpu/wgsl/translate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace gpu_painter {
namespace {

namespace wgsl = gpu::wgsl;

// A parse error is recorded as a failure with its text and gives null, so callers must check the
// pointer before using it. ASSERT macros are not possible here, because they return without a
// value.
std::shared_ptr<const wgsl::Module> parsed(std::string_view source) {
  auto module = wgsl::parse(source);
  if (!module) ADD_FAILURE() << module.error().text();
  return module ? *module : nullptr;
}

// Runs glslangValidator on the text; returns its exit code, with its output for the failure text.
int validate(const std::string& source, const std::string& arguments, std::string& output) {
  const auto folder = std::filesystem::temp_directory_path() / "gpu-painter-shaders";
  std::filesystem::create_directories(folder);
  // The counter separates the calls within one process and the process id separates test processes
  // running side by side, so no two write the same file.
  static int counter = 0;
  const auto file = folder / ("shader-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".txt");
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the compiler opens the file.
  std::ofstream(file) << source;
  const std::string command = "glslangValidator " + arguments + " " + file.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  // This covers only a shell that could not be started. If glslangValidator is not installed, the
  // shell itself exits with 127, which fails the caller's comparison with 0 as well.
  if (!pipe) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // Waits for the compiler to end, so the file may be removed only after this.
  const int status = ::pclose(pipe);
  std::filesystem::remove(file);
  // The status is in the form of wait, not an exit code yet. A process ended by a signal has no
  // exit code and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each entry point is run in both languages, so the UI shader's four entries make eight compiler
// runs. A failed translation leaves this function at once and skips the remaining entries, while a
// failed compile is recorded and the loop goes on.
void expect_every_entry_compiles(const wgsl::Module& module) {
  for (const auto& entry : wgsl::info(module).entry_points) {
    const char* stage = entry.stage == wgsl::Stage::vertex ? "vert" : "frag";
    for (const auto language : {wgsl::Language::glsl330, wgsl::Language::hlsl50}) {
      const auto translation = wgsl::translate(module, entry.name, language);
      ASSERT_TRUE(translation.has_value()) << entry.name << ": " << translation.error().text();
      // The stage has to be named, because the file's .txt ending does not tell it to the
      // compiler.
      std::string arguments = std::string("-S ") + stage;
      // HLSL is only checked on the way to SPIR-V, which is thrown away.
      if (language == wgsl::Language::hlsl50) arguments += " -D -V -o /dev/null -e " + translation->entry_point;
      std::string output;
      // The check runs before the message is put together, so output is already filled when it is
      // printed.
      EXPECT_EQ(validate(translation->source, arguments, output), 0)
          << entry.name << (language == wgsl::Language::hlsl50 ? " (HLSL)" : " (GLSL)") << ":\n"
          << output << "\n" << translation->source;
    }
  }
}

TEST(UiShader, DeclaresTheLayoutThePipelineUses) {
  const auto module = parsed(ui_shader_source());
  ASSERT_TRUE(module);
  const auto& info = wgsl::info(*module);
  ASSERT_EQ(info.resources.size(), 3u);
  EXPECT_EQ(info.resources[0].kind, wgsl::ResourceKind::uniform_buffer);
  // Six four-byte values, and the least a buffer bound here must hold.
  EXPECT_EQ(info.resources[0].min_binding_size, 24u);
  EXPECT_TRUE(info.resources[0].used_by_vertex && info.resources[0].used_by_fragment);
  EXPECT_EQ(info.resources[1].kind, wgsl::ResourceKind::texture_2d_float);
  EXPECT_EQ(info.resources[1].group, 1u);
  EXPECT_EQ(info.resources[2].kind, wgsl::ResourceKind::sampler);
  EXPECT_EQ(info.resources[2].binding, 1u);

  std::vector<std::string> names;
  for (const auto& entry : info.entry_points) names.push_back(entry.name);
  // The order matters too: the inputs below are read from entry 0, which must be vs_main.
  EXPECT_EQ(names, (std::vector<std::string>{"vs_main", "fs_main_gamma_framebuffer", "fs_main_linear_framebuffer",
                                             "fs_main_wide_framebuffer"}));
  const auto& inputs = info.entry_points[0].inputs;
  // These mirror the pipeline's three vertex attributes: two floats at location 0 and one packed
  // u32 at location 2. A type that differed from the vertex buffer layout would make the pipeline
  // invalid.
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[2].location, 2u);
  EXPECT_EQ(inputs[2].scalar, wgsl::ScalarKind::u32);
  EXPECT_EQ(inputs[0].components, 2u);
}

TEST(UiShader, EveryEntryTranslatesAndCompiles) {
  const auto module = parsed(ui_shader_source());
  ASSERT_TRUE(module);
  expect_every_entry_compiles(*module);
}

TEST(TextureCopyShader, DeclaresOneTextureAndTwoEntries) {
  const auto module = parsed(texture_copy_shader_source());
  ASSERT_TRUE(module);
  const auto& info = wgsl::info(*module);
  // The texture is the only resource, so a bind group for this shader needs no sampler and no
  // uniform buffer.
  ASSERT_EQ(info.resources.size(), 1u);
  EXPECT_EQ(info.resources[0].kind, wgsl::ResourceKind::texture_2d_float);
  ASSERT_EQ(info.entry_points.size(), 2u);
  EXPECT_TRUE(info.entry_points[0].inputs.empty());  // no vertex buffer
  expect_every_entry_compiles(*module);
}

}  // namespace
}  // namespace gpu_painter
