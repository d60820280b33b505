// The HTTP client over TLS, against real TLS servers on 127.0.0.1 (tls_test_server.py starts
// them and hands over their ports and a test root through the environment).
#include "tavirel-api/src/lib.hpp"

#include "platform/tls/tests/test_servers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace api {
namespace {

using tls_test::config_trusting;
using tls_test::port;

template <typename T>
std::optional<T> run(asio::awaitable<T> task) {
  return tls_test::run(std::move(task), std::chrono::seconds(30));
}

ApiClient client_for(const char* behaviour, const char* root = "TAVIREL_TLS_ROOT") {
  const std::string url = "https://localhost:" + std::to_string(port(behaviour)) + "/";
  auto client = ApiClient::from_url(url, "tavirel-https-tests", config_trusting(root));
  EXPECT_TRUE(client) << client.error();
  return std::move(client).value();
}

asio::awaitable<std::expected<Reply, std::string>> get(ApiClient client, std::string path) {
  co_return co_await client.get(std::move(path));
}

asio::awaitable<std::expected<std::uint64_t, std::string>> download(ApiClient client, std::string path,
                                                                     std::filesystem::path destination) {
  co_return co_await client.download(std::move(path), std::move(destination), [](std::uint64_t) {});
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(Https, GetsAReplyFromAServerOfTheGivenRoot) {
  auto reply = run(get(client_for("GOOD"), "/hello"));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(*reply) << reply->error();
  EXPECT_EQ((*reply)->head.status, 200);
  EXPECT_EQ((*reply)->body, "hello over tls");
}

TEST(Https, RefusesAServerOfAnotherRoot) {
  auto reply = run(get(client_for("GOOD", "TAVIREL_TLS_OTHER_ROOT"), "/hello"));
  ASSERT_TRUE(reply);
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error(), "TLS with localhost: invalid peer certificate: unknown issuer");
}

TEST(Https, ABareCloseAfterAWholeReplyGivesThatReply) {
  auto reply = run(get(client_for("CUT_AFTER_REPLY"), "/hello"));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(*reply) << reply->error();
  EXPECT_EQ((*reply)->head.status, 200);
  EXPECT_EQ((*reply)->body, "hello over tls");
}

TEST(Https, ABareCloseBeforeAnyByteGivesTheTlsStreamsText) {
  auto reply = run(get(client_for("CUT_BEFORE_REPLY"), "/hello"));
  ASSERT_TRUE(reply);
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error(), "the server closed the connection without the TLS closing message");
}

TEST(Https, DownloadsABodyThatEndsWithTheStream) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavirel-https-tests";
  std::filesystem::create_directories(folder);
  struct Case {
    const char* behaviour;
    const char* what;
  };
  for (const Case c : {Case{"GOOD", "Content-Length, then the closing message"},
                       Case{"CUT_AFTER_REPLY", "no framing, then a bare TCP close"}}) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path destination = folder / (std::string(c.behaviour) + ".part");
    auto written = run(download(client_for(c.behaviour), "/big", destination));
    ASSERT_TRUE(written);
    ASSERT_TRUE(*written) << written->error();
    EXPECT_EQ(**written, 300'000u);
    EXPECT_TRUE(file_text(destination) == tls_test::big_body());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace api
