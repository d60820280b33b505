# Turns the painter's WGSL files into one source file:
#   cmake -DUI=ui.wgsl -DCOPY=texture_copy.wgsl -DOUTPUT=shaders.cpp -P embed-shaders.cmake
file(READ "${UI}" ui)
file(READ "${COPY}" copy)
foreach(text IN ITEMS "${ui}" "${copy}")
  if(text MATCHES "\\)wgsl\"")
    message(FATAL_ERROR "a shader holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from ${UI} and ${COPY}.
#include \"gpu-painter/src/shaders.hpp\"

namespace gpu_painter {

std::string_view ui_shader_source() {
  static constexpr char text[] = R\"wgsl(${ui})wgsl\";
  return {text, sizeof text - 1};
}

std::string_view texture_copy_shader_source() {
  static constexpr char text[] = R\"wgsl(${copy})wgsl\";
  return {text, sizeof text - 1};
}

}  // namespace gpu_painter
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
