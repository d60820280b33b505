// Every entry point of the painter's two shaders and of the subset test shaders, written as GLSL
// 330 and as HLSL 5.0, compiles with glslangValidator; the GLSL stages of one module also link.
#include "platform/gpu/wgsl/painter_shaders.hpp"
#include "platform/gpu/wgsl/translate.hpp"
#include "platform/gpu/wgsl/test_shaders.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace gpu::wgsl {
namespace {

namespace fs = std::filesystem;

// Checks generated shader text by handing it to an external compiler. Each module is first parsed
// to list its entry points, and those become the parameters of two tests, one per output language.
// A test parses the module again, translates one entry point, writes the result into a scratch
// directory and runs the validator on that file; exit status zero means success, and otherwise the
// validator's output and the source are printed. A further test translates a vertex and a fragment
// stage and has the validator link them. The scratch directory is shared by the whole process and
// removed at the end.
struct ModuleSource {
  std::string name;
  std::string text;
};

std::vector<ModuleSource> all_modules() {
  std::vector<ModuleSource> modules = {
      {.name = "ui", .text = std::string(ui_wgsl)},
      {.name = "texture_copy", .text = std::string(texture_copy_wgsl)},
  };
  for (const EmbeddedShader& shader : embedded_shaders) {
    modules.push_back({.name = std::string(shader.name), .text = std::string(shader.source)});
  }
  return modules;
}

struct Command {
  int status = -1;
  std::string output;
};

// The shell merges stderr into stdout, so error messages land in `output` too. The pipe is drained
// before pclose; closing earlier could cut off a command that is still writing. `status` is the
// raw wait status, not the exit code: 0 still means success, but on Linux an exit code of 2 reads
// as 512. If popen fails, the status stays -1, which the callers' comparison with 0 also rejects.
Command run(const std::string& command) {
  Command result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, count);
  result.status = pclose(pipe);
  return result;
}

fs::path scratch() {
  // The initializer runs once per process, and the process id in the name keeps parallel runs
  // apart.
  static fs::path directory = [] {
    fs::path path = fs::temp_directory_path() / ("wgsl-compile-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return directory;
}

// The translations written for the validator go when the run ends.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
  }
};
// GoogleTest takes ownership of the environment, and it must be registered before the tests start,
// hence the call in a namespace-scope initializer.
const auto* const scratch_cleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// The temporary stream is flushed and closed at the end of the statement, so the validator,
// started afterwards, sees the whole file.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Case {
  std::string module;
  std::string entry;
  Stage stage;
};

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const ModuleSource& source : all_modules()) {
    auto module = parse(source.text);
    if (!module) {
      // The list is built before any test runs, where nothing can be asserted. A module that does
      // not parse becomes a case with an empty entry, which both tests reject first; the stage is
      // then never read.
      cases.push_back({.module = source.name, .entry = "", .stage = Stage::vertex});
      continue;
    }
    for (const EntryPoint& entry : info(**module).entry_points) {
      cases.push_back({.module = source.name, .entry = entry.name, .stage = entry.stage});
    }
  }
  return cases;
}

// Returns null after recording a failure, as ASSERT macros cannot be used in a function that
// returns a value. Callers have to assert on the result before using it.
std::shared_ptr<const Module> parsed(const std::string& name) {
  for (const ModuleSource& source : all_modules()) {
    if (source.name != name) continue;
    auto module = parse(source.text);
    EXPECT_TRUE(module) << name << ": " << (module ? "" : module.error().text());
    return module ? *module : nullptr;
  }
  ADD_FAILURE() << "no module " << name;
  return nullptr;
}

const std::string validator = WGSL_GLSLANG_VALIDATOR;

TEST(WgslCompile, GlslangValidatorIsInstalled) {
  ASSERT_TRUE(fs::exists(validator)) << "glslangValidator was not found when the build was configured ("
                                     << validator << "); cmake/bootstrap.sh installs glslang-tools";
}

class EntryPointCompiles : public ::testing::TestWithParam<Case> {};

TEST_P(EntryPointCompiles, AsGlsl330) {
  const Case& c = GetParam();
  ASSERT_FALSE(c.entry.empty()) << c.module << " does not parse";
  auto module = parsed(c.module);
  ASSERT_TRUE(module);
  auto translation = translate(*module, c.entry, Language::glsl330);
  ASSERT_TRUE(translation) << translation.error().text();
  // glslangValidator takes the stage of a GLSL file from its extension.
  fs::path file = scratch() / (c.module + "_" + c.entry + (c.stage == Stage::vertex ? ".vert" : ".frag"));
  write_text(file, translation->source);
  Command result = run(validator + " " + file.string());
  EXPECT_EQ(result.status, 0) << result.output << "\n" << translation->source;
}

TEST_P(EntryPointCompiles, AsHlsl50) {
  const Case& c = GetParam();
  ASSERT_FALSE(c.entry.empty()) << c.module << " does not parse";
  auto module = parsed(c.module);
  ASSERT_TRUE(module);
  auto translation = translate(*module, c.entry, Language::hlsl50);
  ASSERT_TRUE(translation) << translation.error().text();
  fs::path file = scratch() / (c.module + "_" + c.entry + ".hlsl");
  write_text(file, translation->source);
  std::string stage = c.stage == Stage::vertex ? "vert" : "frag";
  // The `.hlsl` extension does not tell the stage, so `-S` does. `-D` selects HLSL input and `-e`
  // names the function, which must come from the translation because a WGSL name such as `main` is
  // changed for HLSL. `-V` writes SPIR-V; without `-o` it would go to a fixed file name in the
  // working directory, where parallel tests would overwrite each other.
  Command result = run(validator + " -V -D -e " + translation->entry_point + " -S " + stage + " -o " +
                       (file.string() + ".spv") + " " + file.string());
  EXPECT_EQ(result.status, 0) << result.output << "\n" << translation->source;
}

INSTANTIATE_TEST_SUITE_P(AllShaders, EntryPointCompiles, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names must be unique, so the module is part of them:
                           // `ui_vs_main` and `texture_copy_vs_main` share an entry name.
                           return info.param.module + "_" + (info.param.entry.empty() ? "parse" : info.param.entry);
                         });

// The stages of one module, linked as a GL program would be.
TEST(WgslCompile, GlslStagesOfOneModuleLink) {
  struct Pair {
    std::string module, vertex, fragment;
  };
  const Pair pairs[] = {
      {"ui", "vs_main", "fs_main_gamma_framebuffer"},
      {"ui", "vs_main", "fs_main_linear_framebuffer"},
      {"ui", "vs_main", "fs_main_wide_framebuffer"},
      {"texture_copy", "vs_main", "fs_main"},
      {"operators", "vs", "fs"},
      {"interfaces", "vs", "fs"},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.module + ": " + pair.vertex + " + " + pair.fragment);
    auto module = parsed(pair.module);
    ASSERT_TRUE(module);
    auto vertex = translate(*module, pair.vertex, Language::glsl330);
    auto fragment = translate(*module, pair.fragment, Language::glsl330);
    ASSERT_TRUE(vertex && fragment);
    fs::path vertex_file = scratch() / ("link_" + pair.module + "_" + pair.vertex + ".vert");
    fs::path fragment_file = scratch() / ("link_" + pair.module + "_" + pair.fragment + ".frag");
    write_text(vertex_file, vertex->source);
    write_text(fragment_file, fragment->source);
    // With `-l` both files are linked as one program, which shows mismatched varyings that
    // compiling each stage alone cannot.
    Command result = run(validator + " -l " + vertex_file.string() + " " + fragment_file.string());
    EXPECT_EQ(result.status, 0) << result.output;
  }
}

}  // namespace
}  // namespace gpu::wgsl
