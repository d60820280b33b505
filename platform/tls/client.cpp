#include "platform/tls/client.hpp"

namespace tls {

class ClientConfig {};

struct ClientStream::State {};

std::expected<SharedClientConfig, std::string> make_client_config(std::vector<std::vector<unsigned char>>) {
  return std::unexpected(std::string("TLS is not available yet"));
}

std::expected<SharedClientConfig, std::string> builtin_client_config() {
  return std::unexpected(std::string("TLS is not available yet"));
}

asio::awaitable<std::expected<ClientStream, std::string>> ClientStream::handshake(asio::ip::tcp::socket,
                                                                                  SharedClientConfig, std::string) {
  co_return std::unexpected(std::string("TLS is not available yet"));
}

ClientStream::ClientStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ClientStream::ClientStream(ClientStream&&) noexcept = default;
ClientStream& ClientStream::operator=(ClientStream&&) noexcept = default;
ClientStream::~ClientStream() = default;

asio::awaitable<std::expected<std::size_t, ReadError>> ClientStream::read_some(std::span<char>) {
  co_return std::unexpected(ReadError{.text = "TLS is not available yet"});
}

asio::awaitable<std::expected<void, std::string>> ClientStream::write_all(std::span<const char>) {
  co_return std::unexpected(std::string("TLS is not available yet"));
}

asio::awaitable<std::expected<void, std::string>> ClientStream::flush() { co_return std::expected<void, std::string>{}; }

} // namespace tls
