// Inside the TLS module: the Windows headers it needs, owners for SSPI and CryptoAPI handles,
// the configuration's real shape, and the server-certificate check. Not for other packages.
#pragma once
#include "platform/tls/client.hpp"
#include "platform/win/handle.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>  // UNICODE_STRING, which the newer Schannel credential record uses
#include <sspi.h>
#include <schannel.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tls {

inline void close_cert_store(HCERTSTORE store) { CertCloseStore(store, 0); }

using CertStore = win::Unique<HCERTSTORE, close_cert_store>;
using CertContext = win::Unique<PCCERT_CONTEXT, CertFreeCertificateContext>;
using CertChain = win::Unique<PCCERT_CHAIN_CONTEXT, CertFreeCertificateChain>;
// Buffers that SSPI allocated for us (ISC_REQ_ALLOCATE_MEMORY).
using ContextBuffer = win::Unique<void*, FreeContextBuffer>;

// SSPI handles are two-word records rather than pointers, so they get an owner of their own:
// a credential (FreeCredentialsHandle) or a security context (DeleteSecurityContext).
template <auto Free>
class SecHandleOwner {
public:
  SecHandleOwner() = default;
  SecHandleOwner(SecHandleOwner&& other) noexcept
      : m_handle(other.m_handle), m_valid(std::exchange(other.m_valid, false)) {}
  SecHandleOwner& operator=(SecHandleOwner&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = other.m_handle;
      m_valid = std::exchange(other.m_valid, false);
    }
    return *this;
  }
  SecHandleOwner(const SecHandleOwner&) = delete;
  SecHandleOwner& operator=(const SecHandleOwner&) = delete;
  ~SecHandleOwner() { reset(); }

  [[nodiscard]] explicit operator bool() const { return m_valid; }
  // SSPI takes these as non-const pointers even where it only reads them.
  [[nodiscard]] SecHandle* get() const { return m_valid ? &m_handle : nullptr; }
  // The slot for a call that creates the handle; mark it held with set_valid once it did.
  [[nodiscard]] SecHandle* slot() {
    reset();
    return &m_handle;
  }
  void set_valid() { m_valid = true; }

  void reset() {
    if (std::exchange(m_valid, false)) Free(&m_handle);
  }

private:
  mutable SecHandle m_handle{};
  bool m_valid = false;
};

using Credential = SecHandleOwner<FreeCredentialsHandle>;
using SecurityContext = SecHandleOwner<DeleteSecurityContext>;

class ClientConfig {
public:
  ClientConfig(CertStore roots, Credential credential)
      : m_roots(std::move(roots)), m_credential(std::move(credential)) {}

  // The trusted roots, one memory store; read-only once built.
  [[nodiscard]] HCERTSTORE roots() const { return m_roots.get(); }
  // The Schannel client credential (protocols, manual validation), shared by every stream.
  [[nodiscard]] CredHandle* credential() const { return m_credential.get(); }

private:
  CertStore m_roots;
  Credential m_credential;
};

// Checks the certificate chain that the server of this finished handshake presented: up to one
// of the configuration's roots, and valid for server_name.
[[nodiscard]] std::expected<void, std::string> verify_server_certificate(const ClientConfig& config,
                                                                         CtxtHandle* context,
                                                                         std::wstring_view server_name);

// The embedded PEM text of the built-in roots (generated from assets/web-roots.pem).
[[nodiscard]] std::span<const std::uint8_t> embedded_web_roots_pem();

} // namespace tls
