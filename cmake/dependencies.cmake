# Header-only Debian libraries reach the compilers through a folder of links in the build tree:
# adding /usr/include itself would pull glibc's headers into the Windows build.
set(TAVIREL_DEPS_INCLUDE "${CMAKE_BINARY_DIR}/deps-include")
file(MAKE_DIRECTORY "${TAVIREL_DEPS_INCLUDE}/stb")
foreach(entry asio asio.hpp nlohmann)
  file(CREATE_LINK "/usr/include/${entry}" "${TAVIREL_DEPS_INCLUDE}/${entry}" SYMBOLIC)
endforeach()
foreach(header stb_image.h stb_truetype.h)
  file(CREATE_LINK "/usr/include/stb/${header}" "${TAVIREL_DEPS_INCLUDE}/stb/${header}" SYMBOLIC)
endforeach()

add_library(deps_headers INTERFACE)
target_include_directories(deps_headers SYSTEM INTERFACE "${TAVIREL_DEPS_INCLUDE}")
target_compile_definitions(deps_headers INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(WIN32)
  target_link_libraries(deps_headers INTERFACE ws2_32 mswsock)
  # Asio picks pthreads over Win32 threads when <pthread.h> came first, which MinGW's posix
  # libstdc++ headers include: files that include Asio first and files that do not would build
  # two layouts of its scheduler and timer threads into one program. Make every file agree.
  target_compile_definitions(deps_headers INTERFACE ASIO_HAS_PTHREADS)
endif()

# GoogleTest from Debian's sources, built for each configuration.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# Every source file includes project headers by their path from the repository root.
add_library(project_root INTERFACE)
target_include_directories(project_root INTERFACE "${PROJECT_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
