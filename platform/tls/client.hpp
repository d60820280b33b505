// TLS client streams over an Asio TCP socket, through Windows Schannel. Schannel only moves the
// bytes: the server's certificate chain is verified here, by hand, against the root list of the
// configuration only (never the Windows store), and against the server name.
// A stream is owned by one exchange on one single-threaded io_context.
#pragma once
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tls {

// Protocol versions, roots and the rest of a client's settings. Immutable once built; shared by
// reference counting between a client and every stream it opens.
class ClientConfig;
using SharedClientConfig = std::shared_ptr<const ClientConfig>;

// A configuration that trusts exactly these roots (DER certificates).
[[nodiscard]] std::expected<SharedClientConfig, std::string> make_client_config(
    std::vector<std::vector<unsigned char>> der_roots);

// A configuration that trusts the built-in list of public web roots embedded in the program.
// Each call parses the list again and builds a configuration of its own.
[[nodiscard]] std::expected<SharedClientConfig, std::string> builtin_client_config();

// The built-in list itself, as DER certificates.
[[nodiscard]] std::expected<std::vector<std::vector<unsigned char>>, std::string> builtin_roots();

// A socket or resolver error as the user reads it: a Windows code in the system's words with
// " (os error N)", anything else (end of file and the like) in Asio's own message.
[[nodiscard]] std::string io_error_text(const std::error_code& error);

struct ReadError {
  std::string text;
  // The peer closed the TCP connection without the TLS closing message.
  bool unexpected_end = false;
};

class ClientStream {
public:
  // Runs the handshake over the connected socket for server_name (a DNS name or an IP literal).
  // The error text describes what failed, e.g. a certificate that no trusted root vouches for.
  [[nodiscard]] static asio::awaitable<std::expected<ClientStream, std::string>> handshake(
      asio::ip::tcp::socket socket, SharedClientConfig config, std::string server_name);

  ClientStream(ClientStream&&) noexcept;
  ClientStream& operator=(ClientStream&&) noexcept;
  ~ClientStream();

  // Reads some decrypted bytes; 0 means the peer closed with the TLS closing message.
  [[nodiscard]] asio::awaitable<std::expected<std::size_t, ReadError>> read_some(std::span<char> buffer);

  // Encrypts and sends all of data.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> write_all(std::span<const char> data);

  // Sends whatever write_all still holds back (nothing, with this implementation).
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> flush();

private:
  struct State;
  explicit ClientStream(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

} // namespace tls
