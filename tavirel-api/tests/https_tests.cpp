// The HTTP client over TLS, against real TLS servers on 127.0.0.1 (tls_test_server.py starts
// them and hands over their ports and a test root through the environment).
#include "tavirel-api/src/lib.hpp"

#include "platform/tls/tests/test_servers.hpp"
#include "tools/test-support/bytes.hpp"
#include "tools/test-support/runner.hpp"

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
T run(asio::awaitable<T> task) {
  return test_support::run(std::move(task), std::chrono::seconds(30));
}

// The behaviour selects which test server's port to use, and root names the environment variable
// of the root to trust. EXPECT_TRUE does not stop the function, so after a failed from_url the
// value() call throws and ends the test.
ApiClient client_for(const char* behaviour, const char* root = "TAVIREL_TLS_ROOT") {
  const std::string url = "https://localhost:" + std::to_string(port(behaviour)) + "/";
  auto client = ApiClient::from_url(url, "tavirel-https-tests", config_trusting(root));
  EXPECT_TRUE(client) << client.error();
  return std::move(client).value();
}

// Client and path are taken by value, so the coroutine frame owns them across its suspensions.
asio::awaitable<std::expected<Reply, std::string>> get(ApiClient client, std::string path) {
  co_return co_await client.get(std::move(path));
}

asio::awaitable<std::expected<std::uint64_t, std::string>> download(ApiClient client, std::string path,
                                                                     std::filesystem::path destination) {
  co_return co_await client.download(std::move(path), std::move(destination), [](std::uint64_t) {});
}

// Binary mode prevents Windows from translating line ends in the pattern. A file that cannot be
// opened reads as empty, which then fails the comparison.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Each row must set body or error: the test looks at body first and otherwise dereferences error
// without a check.
struct GetCase {
  const char* what;
  const char* behaviour;
  const char* root = "TAVIREL_TLS_ROOT";
  std::optional<std::string> body;   // the 200 reply's body, or
  std::optional<std::string> error;  // the request's error text
};

// The first two rows use the same server and differ only in the root, so the refusal comes from
// the trust given to the client. A missing TLS closing message is forgiven only once a whole reply
// is in.
TEST(Https, GetsWholeRepliesFromServersOfTheGivenRootOnly) {
  const GetCase cases[] = {
      {.what = "a server of the given root", .behaviour = "GOOD", .body = "hello over tls"},
      {.what = "a server of another root", .behaviour = "GOOD", .root = "TAVIREL_TLS_OTHER_ROOT",
       .error = "TLS with localhost: invalid peer certificate: unknown issuer"},
      {.what = "a bare close after a whole reply", .behaviour = "CUT_AFTER_REPLY", .body = "hello over tls"},
      {.what = "a bare close before any byte", .behaviour = "CUT_BEFORE_REPLY",
       .error = "the server closed the connection without the TLS closing message"},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = run(get(client_for(c.behaviour, c.root), "/hello"));
    if (c.body) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->head.status, 200);
      EXPECT_EQ(reply->body, *c.body);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
    }
  }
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
    // One file per behaviour, so the second download cannot pass on the bytes of the first.
    const std::filesystem::path destination = folder / (std::string(c.behaviour) + ".part");
    const auto written = run(download(client_for(c.behaviour), "/big", destination));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, tls_test::big_size);
    // EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing both contents in full.
    EXPECT_TRUE(file_text(destination) == test_support::byte_pattern(tls_test::big_size));
  }
  // The error_code overload does not throw when the folder cannot be removed. A folder left by a
  // failed ASSERT is harmless, as create_directories accepts an existing one.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace api
