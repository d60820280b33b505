// Runs one coroutine of the code under test to its end on an io_context of the calling thread,
// as the tests' single-threaded runtime, and gives its result.
#pragma once
#include "platform/base/fatal.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace test_support {

// A task that throws, or that has not ended after the limit, ends the test program with a
// message at once: a hung test would otherwise only end at CTest's time-out.
template <typename T>
T run(asio::awaitable<T> task, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  asio::io_context io;
  std::optional<T> result;
  bool threw = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) threw = true;
    else result.emplace(std::move(value));
  });
  io.run_for(limit);
  if (threw) base::fatal("test_support::run: the task threw");
  if (!result) base::fatal("test_support::run: the task did not end in time");
  return std::move(*result);
}

} // namespace test_support
