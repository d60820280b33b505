// The streaming download: a GET whose 200 body flows through a bounded buffer into a file,
// with a time-out on each step instead of one for the whole.
#include "platform/base/try.hpp"
#include "platform/base/utf.hpp"
#include "platform/win/error.hpp"
#include "platform/win/file.hpp"
#include "platform/win/handle.hpp"
#include "tavirel-api/src/steps.hpp"
#include "tavirel-api/src/url.hpp"

#include <algorithm>

namespace api::steps {
namespace {

constexpr std::string_view head_end = "\r\n\r\n";

std::expected<win::FileHandle, std::string> create_destination(const std::filesystem::path& destination) {
  win::FileHandle file(CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(base::narrow(destination.native()) + ": " + win::last_os_error_text());
  return file;
}

// Reads the head: the bytes before "\r\n\r\n", parsed; the reader is left just past it.
asio::awaitable<std::expected<ReplyHead, std::string>> read_head(BodyReader& reader) {
  for (;;) {
    const std::string_view buffered(reader.buffer.data(), reader.buffer.size());
    if (const auto end = find_bytes(buffered, head_end)) {
      auto head = parse_reply_head_bytes(buffered.substr(0, *end));
      reader.position = *end + head_end.size();
      co_return head;
    }
    if (reader.buffer.size() > max_line_bytes)
      co_return std::unexpected(std::string("the reply's headers are too long"));
    auto filled = co_await fill_buffer(reader);
    const bool more = CO_TRY(std::move(filled));
    if (!more) co_return std::unexpected(std::string("the reply's headers never ended"));
  }
}

asio::awaitable<std::expected<void, std::string>> copy_chunked_body(BodyReader& reader, const win::FileHandle& file,
                                                                    std::uint64_t& counter,
                                                                    const ProgressCallback& progress) {
  for (;;) {
    auto size_line_read = co_await read_line(reader);
    const std::string size_line = CO_TRY(std::move(size_line_read));
    const std::uint64_t size = CO_TRY(parse_chunk_size(size_line));
    // Nothing after the last chunk's size line is read: trailers are of no use here.
    if (size == 0) co_return std::expected<void, std::string>{};
    auto copied = co_await copy_body_to_file(reader, size, file, counter, progress);
    CO_TRY(std::move(copied));
    auto chunk_end_read = co_await read_line(reader);
    const std::string chunk_end = CO_TRY(std::move(chunk_end_read));
    if (!chunk_end.empty()) co_return std::unexpected(std::string("a chunk end was missing"));
  }
}

} // namespace

asio::awaitable<std::expected<bool, std::string>> fill_buffer(BodyReader& reader, std::size_t read_bytes) {
  // Partly consumed data is never moved; all of it consumed, the buffer starts over.
  if (reader.position == reader.buffer.size()) {
    reader.buffer.clear();
    reader.position = 0;
  }
  const std::size_t old_size = reader.buffer.size();
  reader.buffer.resize(old_size + read_bytes);
  auto count = co_await within(reader.connection.read_some(std::span(reader.buffer).subspan(old_size)),
                               reader.read_timeout);
  if (!count) {
    reader.buffer.resize(old_size);
    co_return std::unexpected("nothing came in " + whole_seconds(reader.read_timeout) + " s");
  }
  if (!*count) {
    reader.buffer.resize(old_size);
    // A TLS peer that closed without the closing message ends the stream all the same.
    if (count->error().unexpected_end) co_return false;
    co_return std::unexpected(std::move(*count).error().text);
  }
  reader.buffer.resize(old_size + **count);
  co_return **count > 0;
}

asio::awaitable<std::expected<std::string, std::string>> read_line(BodyReader& reader) {
  for (;;) {
    const std::string_view unconsumed(reader.buffer.data() + reader.position, reader.unconsumed());
    if (const auto end = find_bytes(unconsumed, "\r\n")) {
      std::string line = base::utf8_lossy(unconsumed.substr(0, *end));
      reader.position += *end + 2;
      co_return line;
    }
    if (reader.unconsumed() > max_line_bytes) co_return std::unexpected(std::string("a line of the reply is too long"));
    auto filled = co_await fill_buffer(reader);
    const bool more = CO_TRY(std::move(filled));
    if (!more) co_return std::unexpected(std::string("the reply was cut"));
  }
}

asio::awaitable<std::expected<void, std::string>> copy_body_to_file(BodyReader& reader,
                                                                    std::optional<std::uint64_t> limit,
                                                                    const win::FileHandle& file, std::uint64_t& counter,
                                                                    const ProgressCallback& progress) {
  for (;;) {
    if (limit && *limit == 0) co_return std::expected<void, std::string>{};
    if (reader.unconsumed() == 0) {
      // A big read for the body, but never past its framing: what follows a chunk or a
      // Content-Length body is read in line-sized pieces, as everything else is.
      std::size_t read_bytes = body_read_bytes;
      if (limit) read_bytes = static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, max_line_bytes, body_read_bytes));
      auto filled = co_await fill_buffer(reader, read_bytes);
      const bool more = CO_TRY(std::move(filled));
      if (!more) {
        if (limit) co_return std::unexpected(std::string("the reply was cut"));
        co_return std::expected<void, std::string>{};
      }
    }
    std::size_t count = reader.unconsumed();
    if (limit && *limit < count) count = static_cast<std::size_t>(*limit);
    // An ordinary blocking write, between reads on the runtime's thread.
    CO_TRY(win::write_all(file.get(), std::string_view(reader.buffer.data() + reader.position, count)));
    reader.position += count;
    counter += count;
    if (limit) *limit -= count;
    if (progress) progress(counter);
  }
}

asio::awaitable<std::expected<ApiConnection, std::string>> connect_with_timeout(const ApiClient& client,
                                                                               Duration timeout) {
  auto connection = co_await within(client.open_tcp(), timeout);
  if (!connection) co_return std::unexpected("cannot connect to " + client.host() + " in time");
  co_return std::move(*connection);
}

asio::awaitable<std::expected<ApiConnection, std::string>> handshake_with_timeout(const ApiClient& client,
                                                                                 ApiConnection tcp, Duration timeout) {
  auto connection = co_await within(client.start_tls(std::move(tcp)), timeout);
  if (!connection) co_return std::unexpected("TLS with " + client.host() + " took too long");
  co_return std::move(*connection);
}

asio::awaitable<std::expected<std::uint64_t, std::string>> download_within(const ApiClient& client, std::string path,
                                                                           std::filesystem::path destination,
                                                                           ProgressCallback progress,
                                                                           DownloadTimeouts timeouts) {
  const std::string host_header = client.host_header();
  const std::string request = download_request_text(
      {.host_header = host_header, .user_agent = client.user_agent(), .base_path = client.base_path()}, path);

  auto connected = co_await connect_with_timeout(client, timeouts.connect);
  ApiConnection connection = CO_TRY(std::move(connected));
  if (client.use_tls()) {
    if (!is_tls_server_name(client.host())) co_return std::unexpected(std::string("invalid dns name"));
    auto secured = co_await handshake_with_timeout(client, std::move(connection), timeouts.handshake);
    connection = CO_TRY(std::move(secured));
  }
  auto sent = co_await send_request(connection, request);
  CO_TRY(std::move(sent));

  BodyReader reader{.connection = std::move(connection), .buffer = {}, .position = 0, .read_timeout = timeouts.read};
  auto head_read = co_await read_head(reader);
  const ReplyHead head = CO_TRY(std::move(head_read));
  // No redirect is followed, and the destination is left alone.
  if (head.status != 200) co_return std::unexpected("the server answered " + std::to_string(head.status));

  // Closed on every path from here; what was written stays for the caller to judge.
  const win::FileHandle file = CO_TRY(create_destination(destination));
  std::uint64_t counter = 0;
  // Chunked coding wins over a Content-Length; without either the body runs to the close.
  if (head.chunked) {
    auto copied = co_await copy_chunked_body(reader, file, counter, progress);
    CO_TRY(std::move(copied));
  } else {
    auto copied = co_await copy_body_to_file(reader, head.content_length, file, counter, progress);
    CO_TRY(std::move(copied));
  }
  co_return counter;
}

} // namespace api::steps
