# Test plumbing shared by every package.
#
# On win64 every test program runs under Wine through cmake/wine-run (CTest's emulator).
# TAVIREL_WINDOWS_RUNNER is the same command as a list, for host-side wrappers (servers started
# by a Python script, say) that start the Windows program themselves; it is empty on host.
if(WIN32)
  set(TAVIREL_WINDOWS_RUNNER "${PROJECT_SOURCE_DIR}/cmake/wine-run" "${CMAKE_BINARY_DIR}")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIREL_WINDOWS_RUNNER})
  # One Xvfb display for the whole test run: tests of one prefix share one wineserver, whose
  # windows break when a display of a single test ends while the prefix lives on.
  set(display_script "${PROJECT_SOURCE_DIR}/cmake/test-display")
  file(WRITE "${CMAKE_BINARY_DIR}/CTestCustom.cmake"
       "set(CTEST_CUSTOM_PRE_TEST \"bash ${display_script} start ${CMAKE_BINARY_DIR}\")\n"
       "set(CTEST_CUSTOM_POST_TEST \"bash ${display_script} stop ${CMAKE_BINARY_DIR}\")\n")
else()
  set(TAVIREL_WINDOWS_RUNNER "")
endif()

# tavirel_test(NAME name SOURCES ... LIBRARIES ... [LABELS ...] [WRAPPER command ...])
# One GoogleTest program, one CTest test. With WRAPPER, CTest runs that command followed by the
# test program's path (a host-side script that starts servers around the run, say); the command
# then starts the program itself, through TAVIREL_WINDOWS_RUNNER on win64.
function(tavirel_test)
  cmake_parse_arguments(arg "" "NAME" "SOURCES;LIBRARIES;LABELS;WRAPPER" ${ARGN})
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBRARIES} GTest::gtest_main project_root)
  if(arg_WRAPPER)
    add_test(NAME ${arg_NAME} COMMAND ${arg_WRAPPER} $<TARGET_FILE:${arg_NAME}>)
  else()
    add_test(NAME ${arg_NAME} COMMAND ${arg_NAME})
  endif()
  if(arg_LABELS)
    set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()
