#include "tls_frontend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/loopback.h"

namespace metrics_test {

namespace {

// Refuses every certificate that failed verification with a "bad certificate" alert.
int RejectAsBadCertificate(int preverify_ok, X509_STORE_CTX* store) {
  if (!preverify_ok) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return preverify_ok;
}

// Reads and drops whatever the peer sends until it closes, for at most a second.
void DrainUntilClosed(int fd) {
  char buffer[4096];
  for (int i = 0; i < 20; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && read(fd, buffer, sizeof buffer) <= 0) return;
  }
}

}  // namespace

utils::Result<std::unique_ptr<TlsFrontend>> TlsFrontend::Start(int backend_port,
                                                               const TlsFrontendOptions& options) {
  // A client that gives up mid-handshake must not end the test process when the frontend
  // writes to the closed connection.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<TlsFrontend> frontend(new TlsFrontend());
  frontend->backend_port_ = backend_port;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  frontend->ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, options.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(ctx, options.client_ca.c_str(), nullptr) != 1) {
    return utils::Error("cannot load the frontend's certificates");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     RejectAsBadCertificate);
  if (options.max_version) SSL_CTX_set_max_proto_version(ctx, options.max_version);
  if (!options.tls12_ciphers.empty() &&
      SSL_CTX_set_cipher_list(ctx, options.tls12_ciphers.c_str()) != 1) {
    return utils::Error("bad cipher list");
  }

  unsigned short port = 0;
  int fd = testing_support::ListenLoopback(port);
  if (fd < 0) return utils::Error("cannot listen");
  frontend->listener_ = fd;
  frontend->port_ = port;
  frontend->acceptor_ = std::thread([f = frontend.get()] { f->AcceptLoop(); });
  return frontend;
}

TlsFrontend::~TlsFrontend() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& relay : relays_) relay.join();
  }
  if (listener_ >= 0) close(listener_);
  SSL_CTX_free(ctx_);
}

void TlsFrontend::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, client] { Relay(client); });
  }
}

void TlsFrontend::Relay(int client) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, client);
  int backend = -1;
  if (SSL_accept(ssl) == 1) {
    backend = testing_support::ConnectLoopback(backend_port_);
  } else {
    // Like a real engine, leave the connection open until the client has read the alert.
    DrainUntilClosed(client);
  }
  char buffer[16384];
  while (backend >= 0 && !stopping_) {
    if (SSL_pending(ssl) == 0) {
      pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[1].revents) {
        ssize_t n = read(backend, buffer, sizeof buffer);
        if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
        continue;
      }
    }
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0 || !testing_support::WriteAll(backend, {buffer, static_cast<size_t>(n)})) break;
  }
  ERR_clear_error();
  if (backend >= 0) close(backend);
  SSL_free(ssl);
  close(client);
}

utils::Error MakeTestCertificates(const std::string& dir) {
  const std::string script = R"(
set -e
cd ")" + dir + R"("
key() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "$@" 2>/dev/null; }
sign() { openssl x509 -req -days 2 -CAcreateserial "$@" 2>/dev/null; }
key -x509 -days 2 -keyout ca-key.pem -out ca.pem -subj /CN=test-ca
key -x509 -days 2 -keyout other-ca-key.pem -out other-ca.pem -subj /CN=other-ca
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > server.ext
printf 'subjectAltName=DNS:engine.other\n' > other-server.ext
printf 'extendedKeyUsage=clientAuth\n' > client.ext
key -keyout server-key.pem -out server.csr -subj /CN=engine
sign -in server.csr -CA ca.pem -CAkey ca-key.pem -extfile server.ext -out server.pem
key -keyout other-server-key.pem -out other-server.csr -subj /CN=other
sign -in other-server.csr -CA ca.pem -CAkey ca-key.pem -extfile other-server.ext -out other-server.pem
key -keyout key.pem -out client.csr -subj /CN=client
sign -in client.csr -CA ca.pem -CAkey ca-key.pem -extfile client.ext -out cert.pem
key -keyout other-key.pem -out other-client.csr -subj /CN=stranger
sign -in other-client.csr -CA other-ca.pem -CAkey other-ca-key.pem -extfile client.ext -out other-cert.pem
)";
  std::string path = dir + "/make-certificates.sh";
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return utils::Error("cannot write " + path);
  std::fwrite(script.data(), 1, script.size(), file);
  std::fclose(file);
  if (std::system(("sh " + path).c_str()) != 0) return utils::Error("openssl failed");
  return {};
}

}  // namespace metrics_test
