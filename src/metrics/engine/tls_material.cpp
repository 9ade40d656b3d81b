#include "metrics/engine/tls_material.h"

#include <openssl/pem.h>

#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pkg/utils/errno_text.h"
#include "pkg/utils/format.h"

namespace metrics::engine {

namespace {

constexpr std::string_view kSystemCertFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"};
constexpr std::string_view kSystemCertDir = "/etc/ssl/certs";

// The whole content of the file at `path`, or an error "open PATH: …" / "read PATH: …";
// `err_out` receives the failing call's error number.
utils::Result<std::string> ReadWholeFile(const std::string& path, int* err_out = nullptr) {
  auto fail = [&](std::string_view op) {
    int err = errno;
    if (err_out) *err_out = err;
    return utils::Error(utils::Sprintf("%s %s: %s", op, path, utils::ErrnoText(err)));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      utils::Error err = fail("read");
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// One "-----BEGIN TYPE-----" … "-----END TYPE-----" block of a PEM text.
struct PemBlock {
  std::string type;
  std::string_view text;  // the whole block, markers included
  bool legacy_encrypted = false;
};

std::vector<PemBlock> PemBlocks(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::vector<PemBlock> blocks;
  size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    size_t type_start = pos + kBegin.size();
    size_t type_end = pem.find(kDashes, type_start);
    if (type_end == std::string_view::npos) break;
    PemBlock block;
    block.type = std::string(pem.substr(type_start, type_end - type_start));
    std::string end_marker = "-----END " + block.type + "-----";
    size_t end = pem.find(end_marker, type_end);
    if (end == std::string_view::npos) break;
    end += end_marker.size();
    block.text = pem.substr(pos, end - pos);
    block.legacy_encrypted = block.text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
    blocks.push_back(std::move(block));
    pos = end;
  }
  return blocks;
}

// A pass phrase callback that offers none, so encrypted keys fail to load.
int NoPassphrase(char*, int, int, void*) { return 0; }

X509* ParseCertificate(std::string_view block) {
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, NoPassphrase, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* ParsePrivateKey(std::string_view block) {
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr);
  BIO_free(bio);
  return key;
}

// Adds every parsable certificate of `pem` to `store`; gives how many were added.
int AddCertificates(X509_STORE* store, std::string_view pem) {
  int added = 0;
  for (const PemBlock& block : PemBlocks(pem)) {
    if (block.type != "CERTIFICATE") continue;
    X509* cert = ParseCertificate(block.text);
    if (!cert) continue;
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();
  return added;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds the system's trusted roots to `store`. Missing locations are no error; a location that
// exists but cannot be read is one when no root could be found elsewhere.
utils::Error AddSystemRoots(X509_STORE* store, const Environment& env) {
  std::vector<std::string> files;
  if (std::string file = env("SSL_CERT_FILE"); !file.empty()) {
    files.push_back(file);
  } else {
    files.assign(std::begin(kSystemCertFiles), std::end(kSystemCertFiles));
  }
  utils::Error first_error;
  bool found = false;
  for (const std::string& file : files) {
    int err = 0;
    auto content = ReadWholeFile(file, &err);
    if (content) {
      found = AddCertificates(store, *content) > 0;
      break;
    }
    if (!first_error && err != ENOENT) first_error = content.error();
  }
  std::string dirs = env("SSL_CERT_DIR");
  if (dirs.empty()) dirs = kSystemCertDir;
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && IsDirectory(dir) && X509_STORE_load_path(store, dir.c_str()) == 1) {
      found = true;
    }
    start = end + 1;
  }
  if (!found && first_error) {
    return utils::Error("failed to read system certificates: " + first_error.message(),
                        first_error);
  }
  return {};
}

utils::Error KeyPairError(const utils::Error& cause) {
  return utils::Error("could not load X509 key pair: " + cause.message(), cause);
}

}  // namespace

TlsMaterial::~TlsMaterial() {
  X509_STORE_free(roots_);
  X509_free(certificate_);
  sk_X509_pop_free(chain_, X509_free);
  EVP_PKEY_free(key_);
}

utils::Result<std::shared_ptr<const TlsMaterial>> TlsMaterial::Load(std::string_view dir,
                                                                    const Environment& env) {
  std::shared_ptr<TlsMaterial> material(new TlsMaterial());
  material->roots_ = X509_STORE_new();
  if (utils::Error err = AddSystemRoots(material->roots_, env)) return err;

  std::string ca_path = std::string(dir) + "/ca.pem";
  auto ca = ReadWholeFile(ca_path);
  if (!ca) {
    return utils::Error(utils::Sprintf("could not read CA certificate %q: %v", ca_path, ca.error()),
                        ca.error());
  }
  if (AddCertificates(material->roots_, *ca) == 0) {
    return utils::Error(utils::Sprintf("failed to append certificates from PEM file: %q", ca_path));
  }

  auto cert_pem = ReadWholeFile(std::string(dir) + "/cert.pem");
  if (!cert_pem) return KeyPairError(cert_pem.error());
  auto key_pem = ReadWholeFile(std::string(dir) + "/key.pem");
  if (!key_pem) return KeyPairError(key_pem.error());
  if (utils::Error err = material->LoadKeyPair(*cert_pem, *key_pem)) return KeyPairError(err);
  return std::shared_ptr<const TlsMaterial>(std::move(material));
}

utils::Error TlsMaterial::LoadKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  std::vector<PemBlock> key_blocks = PemBlocks(key_pem);
  if (key_blocks.empty()) return utils::Error("no valid private key found");
  if (key_blocks.front().legacy_encrypted) {
    return utils::Error(
        "private key is encrypted, but could not decrypt it: x509: decryption "
        "password incorrect");
  }

  chain_ = sk_X509_new_null();
  for (const PemBlock& block : PemBlocks(cert_pem)) {
    if (block.type != "CERTIFICATE") continue;
    X509* cert = ParseCertificate(block.text);
    if (!cert) return utils::Error("tls: failed to parse certificate");
    if (!certificate_) {
      certificate_ = cert;
    } else {
      sk_X509_push(chain_, cert);
    }
  }
  if (!certificate_) return utils::Error("tls: failed to find any PEM data in certificate input");

  for (const PemBlock& block : key_blocks) {
    if (block.type != "PRIVATE KEY" && !block.type.ends_with(" PRIVATE KEY")) continue;
    key_ = ParsePrivateKey(block.text);
    ERR_clear_error();
    if (!key_) return utils::Error("tls: failed to parse private key");
    break;
  }
  if (!key_) return utils::Error("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(certificate_, key_) != 1) {
    ERR_clear_error();
    return utils::Error("tls: private key does not match public key");
  }
  return {};
}

bool TlsMaterial::ApplyTo(SSL_CTX* ctx) const {
  if (X509_STORE_up_ref(roots_) != 1) return false;
  SSL_CTX_set_cert_store(ctx, roots_);
  if (SSL_CTX_use_certificate(ctx, certificate_) != 1) return false;
  for (int i = 0; i < sk_X509_num(chain_); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain_, i)) != 1) return false;
  }
  return SSL_CTX_use_PrivateKey(ctx, key_) == 1;
}

}  // namespace metrics::engine
