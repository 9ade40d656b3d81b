// A TLS terminator for tests: accepts TLS on a loopback port, asks for a client certificate,
// and relays the decrypted bytes to a plain TCP backend (the simulated engine). A client
// certificate that fails verification is refused with a "bad certificate" alert.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/utils/result.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace metrics_test {

struct TlsFrontendOptions {
  std::string certificate;         // server certificate (PEM file)
  std::string key;                 // its key (PEM file)
  std::string client_ca;           // CA that client certificates must chain to (PEM file)
  int max_version = 0;             // e.g. TLS1_2_VERSION; 0 for OpenSSL's newest
  std::string tls12_ciphers = "";  // "" for OpenSSL's default list
};

class TlsFrontend {
 public:
  static utils::Result<std::unique_ptr<TlsFrontend>> Start(int backend_port,
                                                           const TlsFrontendOptions& options);
  ~TlsFrontend();
  int port() const { return port_; }

 private:
  TlsFrontend() = default;
  void AcceptLoop();
  void Relay(int client);

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  int backend_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;  // guards relays_: the acceptor adds, the destructor joins
  std::vector<std::thread> relays_;
};

// Makes a test PKI in `dir` with the openssl program: ca.pem (+ca-key.pem), server.pem and
// server-key.pem for 127.0.0.1 and localhost, other-server.pem for another host name, a
// client certificate cert.pem/key.pem from the CA, and other-ca.pem with a client pair
// other-cert.pem/other-key.pem that the CA does not vouch for.
utils::Error MakeTestCertificates(const std::string& dir);

}  // namespace metrics_test
