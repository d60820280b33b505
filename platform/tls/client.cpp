// The TLS stream: Schannel's handshake, DecryptMessage and EncryptMessage driven over an Asio socket.
#include "platform/tls/client.hpp"

#include "platform/tls/schannel.hpp"
#include "platform/win/error.hpp"
#include "platform/base/try.hpp"
#include "platform/base/utf.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace tls {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// Room for one read from the socket; a TLS record is at most about 16 KiB.
constexpr std::size_t read_chunk = 32 * 1024;

// The first byte of a TLS record header that carries an alert.
constexpr unsigned char alert_content_type = 21;

constexpr DWORD context_flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_MANUAL_CRED_VALIDATION;

std::string status_text(SECURITY_STATUS status) { return win::os_error_text(static_cast<unsigned long>(status)); }

bool failed(SECURITY_STATUS status) { return status < 0; }

} // namespace

struct ClientStream::State {
  State(asio::ip::tcp::socket socket, SharedClientConfig config, std::wstring target)
      : socket(std::move(socket)), config(std::move(config)), target(std::move(target)) {}

  asio::ip::tcp::socket socket;
  SharedClientConfig config;
  std::wstring target;
  SecurityContext context;
  SecPkgContext_StreamSizes sizes{};
  // Bytes received and not yet taken by Schannel.
  std::vector<char> incoming;
  // Decrypted bytes not yet handed to the reader.
  std::vector<char> plain;
  std::size_t plain_taken = 0;
  // Room for one encrypted record.
  std::vector<char> record;
  bool closed = false;

  enum class Received { data, end };
  asio::awaitable<std::expected<Received, std::string>> receive();
  asio::awaitable<std::expected<void, std::string>> send_token(const SecBuffer& token);
  asio::awaitable<std::expected<void, std::string>> run_handshake();
  std::expected<void, std::string> finish_handshake();
  std::size_t take_plain(std::span<char> buffer);
};

// One read from the socket, appended to incoming.
asio::awaitable<std::expected<ClientStream::State::Received, std::string>> ClientStream::State::receive() {
  State& state = *this;
  const std::size_t old_size = state.incoming.size();
  state.incoming.resize(old_size + read_chunk);
  auto [error, n] = co_await state.socket.async_read_some(asio::buffer(state.incoming.data() + old_size, read_chunk),
                                                          use_tuple);
  state.incoming.resize(old_size + n);
  if (error == asio::error::eof || (!error && n == 0)) co_return State::Received::end;
  if (error) co_return std::unexpected(io_error_text(error));
  co_return State::Received::data;
}

asio::awaitable<std::expected<void, std::string>> ClientStream::State::send_token(const SecBuffer& token) {
  State& state = *this;
  if (token.pvBuffer == nullptr || token.cbBuffer == 0) co_return std::expected<void, std::string>{};
  auto [error, n] = co_await asio::async_write(state.socket, asio::buffer(token.pvBuffer, token.cbBuffer), use_tuple);
  if (error) co_return std::unexpected(io_error_text(error));
  co_return std::expected<void, std::string>{};
}

// Runs InitializeSecurityContextW until the context is complete: the first handshake (no context
// yet), or a later one that the server started (renegotiation, and TLS 1.3's post-handshake
// messages), whose first input already sits in incoming.
asio::awaitable<std::expected<void, std::string>> ClientStream::State::run_handshake() {
  State& state = *this;
  bool need_input = false;
  bool credentials_asked = false;
  if (!state.context) {
    SecBuffer out_buffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out{SECBUFFER_VERSION, 1, out_buffers};
    DWORD attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status =
        InitializeSecurityContextW(state.config->credential(), nullptr, state.target.data(), context_flags, 0, 0,
                                   nullptr, 0, state.context.slot(), &out, &attributes, &expiry);
    ContextBuffer token(out_buffers[0].pvBuffer);
    if (status != SEC_I_CONTINUE_NEEDED) co_return std::unexpected(status_text(status));
    state.context.set_valid();
    auto sent = co_await state.send_token(out_buffers[0]);
    if (!sent) co_return sent;
    need_input = true;
  }

  // A handshake the server started gets its first call without a read: Schannel may have all
  // it needs, or will say what is missing.
  for (;;) {
    if (need_input) {
      auto got = co_await state.receive();
      if (!got) co_return std::unexpected(std::move(got).error());
      if (*got == State::Received::end)
        co_return std::unexpected(std::string("the server closed the connection during the TLS handshake"));
      need_input = false;
    }
    SecBuffer in_buffers[2] = {
        {static_cast<unsigned long>(state.incoming.size()), SECBUFFER_TOKEN, state.incoming.data()},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc in{SECBUFFER_VERSION, 2, in_buffers};
    SecBuffer out_buffers[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc out{SECBUFFER_VERSION, 2, out_buffers};
    DWORD attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status =
        InitializeSecurityContextW(state.config->credential(), state.context.get(), state.target.data(),
                                   context_flags, 0, 0, &in, 0, nullptr, &out, &attributes, &expiry);
    ContextBuffer token(out_buffers[0].pvBuffer);
    ContextBuffer alert(out_buffers[1].pvBuffer);

    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_input = true;
      continue;
    }
    // Whatever Schannel has to say goes out, also the alert that explains a failure.
    if (!failed(status) || (attributes & ISC_RET_EXTENDED_ERROR)) {
      auto sent = co_await state.send_token(out_buffers[0]);
      if (!sent && !failed(status)) co_return sent;
    }
    if (failed(status)) co_return std::unexpected(status_text(status));
    // A certificate request: we offer none, and Schannel takes the same input again. Once only,
    // as this loop would otherwise never yield to the caller's timer.
    if (status == SEC_I_INCOMPLETE_CREDENTIALS && !credentials_asked) {
      credentials_asked = true;
      continue;
    }

    // Keep the bytes that Schannel did not take: the next handshake message, or application data.
    if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer > 0) {
      const std::size_t extra = in_buffers[1].cbBuffer;
      std::memmove(state.incoming.data(), state.incoming.data() + state.incoming.size() - extra, extra);
      state.incoming.resize(extra);
    } else {
      state.incoming.clear();
    }

    if (status == SEC_E_OK) co_return std::expected<void, std::string>{};
    if (status != SEC_I_CONTINUE_NEEDED) co_return std::unexpected(status_text(status));
    need_input = state.incoming.empty();
  }
}

// After each handshake: the checks Schannel leaves to us, then the record sizes for writing.
std::expected<void, std::string> ClientStream::State::finish_handshake() {
  State& state = *this;
  // Wine takes the newer credential record but ignores its protocol list, and would settle for
  // TLS 1.0 or 1.1; the version actually agreed is what counts.
  SecPkgContext_ConnectionInfo connection{};
  SECURITY_STATUS status = QueryContextAttributesW(state.context.get(), SECPKG_ATTR_CONNECTION_INFO, &connection);
  if (status != SEC_E_OK) return std::unexpected(status_text(status));
  if ((connection.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0)
    return std::unexpected(std::string("the server chose a TLS version older than 1.2"));
  TRY(verify_server_certificate(*state.config, state.context.get(), state.target));
  status = QueryContextAttributesW(state.context.get(), SECPKG_ATTR_STREAM_SIZES, &state.sizes);
  if (status != SEC_E_OK) return std::unexpected(status_text(status));
  state.record.resize(state.sizes.cbHeader + state.sizes.cbMaximumMessage + state.sizes.cbTrailer);
  return {};
}

std::size_t ClientStream::State::take_plain(std::span<char> buffer) {
  State& state = *this;
  const std::size_t n = std::min(buffer.size(), state.plain.size() - state.plain_taken);
  std::memcpy(buffer.data(), state.plain.data() + state.plain_taken, n);
  state.plain_taken += n;
  if (state.plain_taken == state.plain.size()) {
    state.plain.clear();
    state.plain_taken = 0;
  }
  return n;
}

asio::awaitable<std::expected<ClientStream, std::string>> ClientStream::handshake(asio::ip::tcp::socket socket,
                                                                                  SharedClientConfig config,
                                                                                  std::string server_name) {
  if (!config || config->credential() == nullptr) co_return std::unexpected(std::string("no TLS configuration"));
  auto state = std::make_unique<State>(std::move(socket), std::move(config), base::widen(server_name));
  // (Spelled out: GCC 12 fails on CO_TRY of an awaited std::expected<void>.)
  auto done = co_await state->run_handshake();
  if (done) done = state->finish_handshake();
  if (!done) co_return std::unexpected(std::move(done).error());
  co_return ClientStream(std::move(state));
}

ClientStream::ClientStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ClientStream::ClientStream(ClientStream&&) noexcept = default;
ClientStream& ClientStream::operator=(ClientStream&&) noexcept = default;
ClientStream::~ClientStream() = default;

asio::awaitable<std::expected<std::size_t, ReadError>> ClientStream::read_some(std::span<char> buffer) {
  State& state = *m_state;
  bool need_input = state.incoming.empty();
  for (;;) {
    if (!state.plain.empty()) co_return state.take_plain(buffer);
    if (state.closed || buffer.empty()) co_return 0;

    if (need_input) {
      auto got = co_await state.receive();
      if (!got) co_return std::unexpected(ReadError{.text = got.error()});
      // Wine shows a peer's bare TCP close this way, with no word from Schannel.
      if (*got == State::Received::end)
        co_return std::unexpected(ReadError{
            .text = "the server closed the connection without the TLS closing message", .unexpected_end = true});
      need_input = false;
    }

    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(state.incoming.size()), SECBUFFER_DATA, state.incoming.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    // DecryptMessage takes the first record; its header is in the clear up to TLS 1.2.
    const bool alert_record = static_cast<unsigned char>(state.incoming[0]) == alert_content_type;
    const SECURITY_STATUS status = DecryptMessage(state.context.get(), &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_input = true;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
      co_return std::unexpected(ReadError{.text = status_text(status)});

    // The records are decrypted in place inside incoming: copy the data out before the extra
    // bytes move to the front.
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& piece : buffers) {
      if (piece.BufferType == SECBUFFER_DATA && piece.cbBuffer > 0) {
        const char* data = static_cast<const char*>(piece.pvBuffer);
        state.plain.insert(state.plain.end(), data, data + piece.cbBuffer);
      } else if (piece.BufferType == SECBUFFER_EXTRA && piece.cbBuffer > 0) {
        extra = &piece;
      }
    }
    if (extra != nullptr) {
      std::memmove(state.incoming.data(), extra->pvBuffer, extra->cbBuffer);
      state.incoming.resize(extra->cbBuffer);
    } else {
      state.incoming.clear();
    }
    need_input = state.incoming.empty();

    // Windows reports the closing message as an expired context; Wine as an alert record that
    // decrypts to nothing (fatal alerts fail the call, and warnings other than the closing
    // message answer requests this client never makes).
    if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert_record && state.plain.empty())) {
      state.closed = true;
    } else if (status == SEC_I_RENEGOTIATE) {
      auto renewed = co_await state.run_handshake();
      if (renewed) renewed = state.finish_handshake();
      if (!renewed) co_return std::unexpected(ReadError{.text = renewed.error()});
      need_input = state.incoming.empty();
    }
  }
}

asio::awaitable<std::expected<void, std::string>> ClientStream::write_all(std::span<const char> data) {
  State& state = *m_state;
  const std::size_t header = state.sizes.cbHeader;
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), state.sizes.cbMaximumMessage);
    std::memcpy(state.record.data() + header, data.data(), n);
    SecBuffer buffers[4] = {
        {state.sizes.cbHeader, SECBUFFER_STREAM_HEADER, state.record.data()},
        {static_cast<unsigned long>(n), SECBUFFER_DATA, state.record.data() + header},
        {state.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, state.record.data() + header + n},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(state.context.get(), 0, &description, 0);
    if (status != SEC_E_OK) co_return std::unexpected(status_text(status));
    const std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    auto [error, written] = co_await asio::async_write(state.socket, asio::buffer(state.record.data(), total), use_tuple);
    if (error) co_return std::unexpected(io_error_text(error));
    data = data.subspan(n);
  }
  co_return std::expected<void, std::string>{};
}

// write_all sends every record as soon as it is made.
asio::awaitable<std::expected<void, std::string>> ClientStream::flush() { co_return std::expected<void, std::string>{}; }

std::string io_error_text(const std::error_code& error) {
  if (error.category() == asio::system_category()) return win::os_error_text(static_cast<unsigned long>(error.value()));
  return error.message();
}

} // namespace tls
