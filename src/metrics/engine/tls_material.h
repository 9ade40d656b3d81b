// The client side of a TLS engine connection, loaded once from a certificate directory:
// trusted roots (the system's plus ca.pem) and the client certificate with its key.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "metrics/engine/environment.h"
#include "pkg/utils/result.h"

namespace metrics::engine {

class TlsMaterial {
 public:
  // Reads DIR/ca.pem, DIR/cert.pem and DIR/key.pem. A key encrypted with a pass phrase is
  // refused. `env` supplies SSL_CERT_FILE and SSL_CERT_DIR, which replace the system's
  // default certificate locations.
  static utils::Result<std::shared_ptr<const TlsMaterial>> Load(std::string_view dir,
                                                                const Environment& env);
  ~TlsMaterial();
  TlsMaterial(const TlsMaterial&) = delete;
  TlsMaterial& operator=(const TlsMaterial&) = delete;

  // Puts the roots, certificate chain and key into a context about to connect. Safe to call
  // from several threads at once.
  bool ApplyTo(SSL_CTX* ctx) const;

 private:
  TlsMaterial() = default;
  // Parses the certificate chain and the key and checks that they belong together.
  utils::Error LoadKeyPair(std::string_view cert_pem, std::string_view key_pem);

  X509_STORE* roots_ = nullptr;
  X509* certificate_ = nullptr;
  STACK_OF(X509) * chain_ = nullptr;  // intermediates that follow the certificate in cert.pem
  EVP_PKEY* key_ = nullptr;
};

// The ciphers allowed for TLS 1.2, in OpenSSL's names.
inline constexpr const char* kTls12CipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

}  // namespace metrics::engine
