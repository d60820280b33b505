// Client configurations: the root store and the Schannel credential, and the built-in root list.
#include "platform/tls/schannel.hpp"
#include "platform/win/error.hpp"
#include "platform/base/try.hpp"

#include <memory>

namespace tls {
namespace {

constexpr DWORD credential_flags =
    // Schannel must leave the server's chain to us: we trust only the configuration's roots.
    SCH_CRED_MANUAL_CRED_VALIDATION |
    // No client certificate is ever offered.
    SCH_CRED_NO_DEFAULT_CREDS;

// Both record kinds come through here; Schannel tells them apart by the version in their first
// field. The slot counts as held only after set_valid, so a failed call leaves an owner that frees
// nothing.
std::expected<Credential, std::string> acquire(void* auth_data) {
  Credential credential;
  TimeStamp expiry{};
  const SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                auth_data, nullptr, nullptr, credential.slot(), &expiry);
  if (status != SEC_E_OK) return std::unexpected(win::os_error_text(static_cast<unsigned long>(status)));
  credential.set_valid();
  return credential;
}

// TLS 1.3 and 1.2 through the newer credential record where the system knows it; older systems
// (and Wine) refuse that record, and then get TLS 1.2 alone through the classic one.
std::expected<Credential, std::string> acquire_client_credential() {
  TLS_PARAMETERS parameters{};
  // This field names the protocols to switch off, so the mask is the complement: every bit is set
  // except those of TLS 1.2 and 1.3 for clients.
  parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = credential_flags;
  modern.cTlsParameters = 1;
  // The record only points at parameters, which must therefore live until acquire returns.
  modern.pTlsParameters = &parameters;
  // Any failure leads to the classic record, not just an unknown version. This first error text is
  // dropped; the caller sees only the one from the second attempt.
  if (auto credential = acquire(&modern)) return credential;

  SCHANNEL_CRED classic{};
  classic.dwVersion = SCHANNEL_CRED_VERSION;
  classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  classic.dwFlags = credential_flags;
  return acquire(&classic);
}

std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text) {
  // Two calls: the first has no buffer and only asks for the size, the second decodes and sets
  // size to the bytes written. "MAMBAgM=" becomes the five bytes 30 03 01 02 03. Line breaks in
  // the text are skipped by the decoder.
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                            nullptr, nullptr))
    return std::unexpected(win::last_os_error_text());
  std::vector<unsigned char> bytes(size);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, bytes.data(),
                            &size, nullptr, nullptr))
    return std::unexpected(win::last_os_error_text());
  bytes.resize(size);
  return bytes;
}

} // namespace

std::expected<SharedClientConfig, std::string> make_client_config(std::vector<std::vector<unsigned char>> der_roots) {
  // An empty der_roots is no error: the store stays empty, and verify_server_certificate then
  // finds no root to match.
  CertStore roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!roots) return std::unexpected(win::last_os_error_text());
  for (const auto& der : der_roots) {
    // A root listed twice is kept once and does not fail. One unreadable root fails the whole
    // configuration.
    if (!CertAddEncodedCertificateToStore(roots.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr))
      return std::unexpected("a root certificate cannot be read: " + win::last_os_error_text());
  }
  auto credential = TRY(acquire_client_credential());
  return std::make_shared<const ClientConfig>(std::move(roots), std::move(credential));
}

std::expected<std::vector<std::vector<unsigned char>>, std::string> builtin_roots() {
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  const auto pem_bytes = embedded_web_roots_pem();
  const std::string_view pem(reinterpret_cast<const char*>(pem_bytes.data()), pem_bytes.size());
  std::vector<std::vector<unsigned char>> roots;
  // Everything outside the BEGIN/END pairs (the authorities' names) is commentary.
  for (std::size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at)) {
    // With BEGIN at 0 the body starts at 27; if the body is 1000 characters long, END is at 1027
    // and the next search starts at 1052.
    const std::size_t body = at + begin.size();
    const std::size_t stop = pem.find(end, body);
    // A BEGIN without its END fails the whole list, so a caller does not get a shorter one
    // unnoticed.
    if (stop == std::string_view::npos) return std::unexpected(std::string("the built-in root list is cut"));
    auto der = decode_base64(pem.substr(body, stop - body));
    if (!der) return std::unexpected("the built-in root list cannot be read: " + der.error());
    roots.push_back(std::move(*der));
    at = stop + end.size();
  }
  return roots;
}

std::expected<SharedClientConfig, std::string> builtin_client_config() {
  return make_client_config(TRY(builtin_roots()));
}

} // namespace tls
