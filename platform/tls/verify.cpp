// The server-certificate check. Schannel runs with manual validation (and Wine's Schannel checks
// nothing at all), so every refusal comes from here: the chain must lead to one of the
// configuration's roots, never to one that merely sits in the Windows store, and must name the
// server. No pinning, no revocation lists.
#include "platform/tls/schannel.hpp"

#include "platform/base/numbers.hpp"
#include "platform/win/error.hpp"

#include <wininet.h>  // SECURITY_FLAG_IGNORE_UNKNOWN_CA

namespace tls {
namespace {

std::string refused(std::string_view why) { return "invalid peer certificate: " + std::string(why); }

// The chain engine finds issuers in this store besides the system's: what the server sent (the
// remote certificate's own store holds its intermediates) and our roots.
std::expected<CertStore, std::string> issuer_store(PCCERT_CONTEXT leaf, HCERTSTORE roots) {
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return std::unexpected(win::last_os_error_text());
  for (HCERTSTORE source : {leaf->hCertStore, roots}) {
    if (source == nullptr) continue;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(source, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(source, cert)) {
      if (!CertAddCertificateContextToStore(store.get(), cert, CERT_STORE_ADD_USE_EXISTING, nullptr)) {
        CertFreeCertificateContext(cert);
        return std::unexpected(win::last_os_error_text());
      }
    }
  }
  return store;
}

// A root is one of ours when it has the same subject and public key as one of them: that is what
// an authority is, whatever copy of its certificate the chain engine picked.
bool is_trusted_root(PCCERT_CONTEXT top, HCERTSTORE roots) {
  for (PCCERT_CONTEXT root = CertEnumCertificatesInStore(roots, nullptr); root != nullptr;
       root = CertEnumCertificatesInStore(roots, root)) {
    if (CertCompareCertificateName(X509_ASN_ENCODING, &root->pCertInfo->Subject, &top->pCertInfo->Subject) &&
        CertComparePublicKeyInfo(X509_ASN_ENCODING, &root->pCertInfo->SubjectPublicKeyInfo,
                                 &top->pCertInfo->SubjectPublicKeyInfo)) {
      CertFreeCertificateContext(root);
      return true;
    }
  }
  return false;
}

std::string chain_error_text(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return refused("expired or not yet valid");
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return refused("bad signature");
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return refused("not valid for server authentication");
  if (status & CERT_TRUST_IS_REVOKED) return refused("revoked");
  return refused("rejected by the chain check (0x" + base::hex(status, 8, base::HexCase::upper) + ")");
}

} // namespace

std::expected<void, std::string> verify_server_certificate(const ClientConfig& config, CtxtHandle* context,
                                                           std::wstring_view server_name) {
  CertContext leaf;
  const SECURITY_STATUS got = QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, leaf.put());
  if (got != SEC_E_OK || !leaf) return std::unexpected(refused("the server sent none"));

  auto extra = issuer_store(leaf.get(), config.roots());
  if (!extra) return std::unexpected(extra.error());

  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  // Built from what the server sent and our roots only: nothing fetched from the network.
  constexpr DWORD chain_flags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
  CertChain chain;
  if (!CertGetCertificateChain(nullptr, leaf.get(), nullptr, extra->get(), &para, chain_flags, nullptr,
                               chain.put()))
    return std::unexpected(refused(win::last_os_error_text()));
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return std::unexpected(refused("unknown issuer"));

  // The top is untrusted to Windows whenever it is only ours; that flag alone is expected.
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
  if ((status & CERT_TRUST_IS_PARTIAL_CHAIN) || !is_trusted_root(top, config.roots()))
    return std::unexpected(refused("unknown issuer"));
  if (status & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT)) return std::unexpected(chain_error_text(status));

  std::wstring name(server_name);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
    return std::unexpected(refused(win::last_os_error_text()));
  if (verdict.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) return std::unexpected(refused("not valid for name"));
  if (verdict.dwError != 0) return std::unexpected(refused(win::os_error_text(verdict.dwError)));
  return {};
}

} // namespace tls
