// Downloads one URL into a file with ApiClient::download and prints the speed. Not a test:
// bench/download_bench.sh serves a large file locally and runs this next to curl.
//   tavirel_api_download_bench.exe URL DESTINATION
#include "tavirel-api/src/lib.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavirel_api_download_bench URL DESTINATION\n");
    return 2;
  }
  auto client = api::ApiClient::from_url(argv[1], "TavirelPS5-Setup/0.0.1");
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  asio::io_context io;
  std::expected<std::uint64_t, std::string> result = std::unexpected(std::string("not run"));
  std::uint64_t progress_calls = 0;
  const auto started = std::chrono::steady_clock::now();
  asio::co_spawn(io, client->download("", argv[2], [&](std::uint64_t) { ++progress_calls; }),
                 [&](std::exception_ptr, std::expected<std::uint64_t, std::string> outcome) { result = std::move(outcome); });
  io.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  const double mib = static_cast<double>(*result) / 1048576.0;
  std::printf("ApiClient::download: %.0f MiB in %.2f s = %.1f MiB/s (%llu writes)\n", mib, seconds, mib / seconds,
              static_cast<unsigned long long>(progress_calls));
  return 0;
}
