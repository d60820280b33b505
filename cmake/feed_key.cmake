# The feed signing key is a build setting. Without one, configure makes a test key pair in the
# build folder (the private half never enters the source tree) and embeds its public half.
set(TAVIREL_TEST_KEY_DIR "${CMAKE_BINARY_DIR}/feed-test-key")
if(TAVIREL_FEED_PUBLIC_KEY STREQUAL "")
  if(NOT EXISTS "${TAVIREL_TEST_KEY_DIR}/public.hex")
    file(MAKE_DIRECTORY "${TAVIREL_TEST_KEY_DIR}")
    execute_process(
      COMMAND openssl ecparam -name prime256v1 -genkey -noout -out private.pem
      WORKING_DIRECTORY "${TAVIREL_TEST_KEY_DIR}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
      COMMAND openssl ec -in private.pem -pubout -outform DER -out public.der
      WORKING_DIRECTORY "${TAVIREL_TEST_KEY_DIR}" COMMAND_ERROR_IS_FATAL ANY ERROR_QUIET)
    # The DER form of a P-256 public key ends with the 65-byte uncompressed point.
    file(READ "${TAVIREL_TEST_KEY_DIR}/public.der" der HEX)
    string(LENGTH "${der}" der_length)
    math(EXPR point_start "${der_length} - 130")
    string(SUBSTRING "${der}" ${point_start} 130 point)
    file(WRITE "${TAVIREL_TEST_KEY_DIR}/public.hex" "${point}")
  endif()
  file(READ "${TAVIREL_TEST_KEY_DIR}/public.hex" TAVIREL_EFFECTIVE_FEED_KEY)
  set(TAVIREL_FEED_PRIVATE_KEY "${TAVIREL_TEST_KEY_DIR}/private.pem")
else()
  set(TAVIREL_EFFECTIVE_FEED_KEY "${TAVIREL_FEED_PUBLIC_KEY}")
  set(TAVIREL_FEED_PRIVATE_KEY "")
endif()
string(TOLOWER "${TAVIREL_EFFECTIVE_FEED_KEY}" TAVIREL_EFFECTIVE_FEED_KEY)
if(NOT TAVIREL_EFFECTIVE_FEED_KEY MATCHES "^04[0-9a-f]+$")
  message(FATAL_ERROR "TAVIREL_FEED_PUBLIC_KEY must be 130 hex digits starting with 04")
endif()
string(LENGTH "${TAVIREL_EFFECTIVE_FEED_KEY}" key_length)
if(NOT key_length EQUAL 130)
  message(FATAL_ERROR "TAVIREL_FEED_PUBLIC_KEY must be 130 hex digits starting with 04")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in"
               "${CMAKE_BINARY_DIR}/generated/build_settings.hpp" @ONLY)
