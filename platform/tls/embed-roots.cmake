# Turns the built-in root list (PEM) into a source file:
#   cmake -DINPUT=web-roots.pem -DOUTPUT=web_roots.cpp -P embed-roots.cmake
file(READ "${INPUT}" pem)
if(pem MATCHES "\\)pem\"")
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT}.
#include \"platform/tls/schannel.hpp\"

namespace tls {

std::string_view embedded_web_roots_pem() {
  static constexpr char pem[] = R\"pem(${pem})pem\";
  return {pem, sizeof pem - 1};
}

} // namespace tls
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
