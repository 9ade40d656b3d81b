#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <thread>

#include "connect_proxy.h"
#include "fixture.h"
#include "metrics/engine/client.h"
#include "tls_frontend.h"

namespace metrics::engine {
namespace {

using metrics_test::ClientFor;
using metrics_test::TlsFrontend;
using metrics_test::TlsFrontendOptions;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

class MetricsTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing_support::TempDir();
    utils::Error err = metrics_test::MakeTestCertificates(pki_->path());
    ASSERT_FALSE(err) << err.message();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  std::string Pki(const std::string& name) const { return pki_->File(name); }

  // A DOCKER_CERT_PATH directory holding the PKI files given for ca.pem, cert.pem and key.pem
  // ("" leaves that file out).
  std::string CertDir(const std::string& ca, const std::string& cert, const std::string& key) {
    std::string dir = dir_.File("certs" + std::to_string(++cert_dirs_));
    fs::create_directory(dir);
    auto place = [&](const std::string& from, const char* to) {
      if (!from.empty()) fs::copy_file(Pki(from), dir + "/" + to);
    };
    place(ca, "ca.pem");
    place(cert, "cert.pem");
    place(key, "key.pem");
    return dir;
  }

  std::string SetUpError(const std::string& cert_dir,
                         std::map<std::string, std::string> vars = {}) {
    vars["DOCKER_CERT_PATH"] = cert_dir;
    vars["DOCKER_HOST"] = "tcp://127.0.0.1:1";
    auto client = EngineClient::FromEnvironment(metrics_test::EnvOf(vars));
    return client ? "(no error)" : client.error().message();
  }

  void StartEngineBehindTls(const TlsFrontendOptions& options) {
    engine_ = metrics_test::StartEngine(metrics_test::Transport::kTcp, dir_);
    ASSERT_TRUE(engine_);
    auto frontend = TlsFrontend::Start(engine_->Port(), options);
    ASSERT_TRUE(frontend) << frontend.error().message();
    frontend_ = std::move(*frontend);
  }

  TlsFrontendOptions Frontend(const std::string& server = "server") const {
    return {Pki(server + ".pem"), Pki(server + "-key.pem"), Pki("ca.pem")};
  }

  // The outcome of one list request through the TLS frontend.
  std::string ListThroughTls(const std::string& cert_dir, ClientOptions options = {}) {
    std::map<std::string, std::string> vars = {
        {"DOCKER_HOST", "tcp://127.0.0.1:" + std::to_string(frontend_->port())},
        {"DOCKER_API_VERSION", "1.41"}};
    if (!cert_dir.empty()) vars["DOCKER_CERT_PATH"] = cert_dir;
    auto client = ClientFor(vars, options);
    if (!client) return "(no client)";
    auto reply = client->Get("/containers/json");
    return reply ? "(no error)" : reply.error().message();
  }

  static testing_support::TempDir* pki_;
  testing_support::TempDir dir_;
  int cert_dirs_ = 0;
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<TlsFrontend> frontend_;
};

testing_support::TempDir* MetricsTls::pki_ = nullptr;

TEST_F(MetricsTls, SetUpErrors) {
  testing_support::TempDir files;
  files.Write("garbage.pem", "not a certificate\n");
  files.Write("empty.pem", "");
  std::string encrypted = files.File("encrypted-key.pem");
  std::string pkcs8 = files.File("pkcs8-key.pem");
  ASSERT_EQ(
      std::system(("openssl ec -in " + Pki("key.pem") + " -aes256 -passout pass:secret -out " +
                   encrypted + " 2>/dev/null && openssl pkey -in " + Pki("key.pem") +
                   " -aes256 -passout pass:secret -out " + pkcs8)
                      .c_str()),
      0);
  auto with_key = [&](const std::string& key_file) {
    std::string dir = CertDir("ca.pem", "cert.pem", "");
    fs::copy_file(key_file, dir + "/key.pem");
    return dir;
  };
  auto with_ca = [&](const std::string& ca_file) {
    std::string dir = CertDir("", "cert.pem", "key.pem");
    fs::copy_file(ca_file, dir + "/ca.pem");
    return dir;
  };

  std::string dir = CertDir("", "cert.pem", "key.pem");
  EXPECT_EQ(SetUpError(dir), "could not read CA certificate \"" + dir + "/ca.pem\": open " + dir +
                                 "/ca.pem: no such file or directory");
  dir = with_ca(files.File("garbage.pem"));
  EXPECT_EQ(SetUpError(dir), "failed to append certificates from PEM file: \"" + dir + "/ca.pem\"");
  dir = CertDir("ca.pem", "", "key.pem");
  EXPECT_EQ(SetUpError(dir),
            "could not load X509 key pair: open " + dir + "/cert.pem: no such file or directory");
  dir = CertDir("ca.pem", "cert.pem", "");
  EXPECT_EQ(SetUpError(dir),
            "could not load X509 key pair: open " + dir + "/key.pem: no such file or directory");
  EXPECT_EQ(SetUpError(with_key(files.File("garbage.pem"))),
            "could not load X509 key pair: no valid private key found");
  EXPECT_EQ(SetUpError(with_key(encrypted)),
            "could not load X509 key pair: private key is encrypted, but could not decrypt it: "
            "x509: decryption password incorrect");
  EXPECT_EQ(SetUpError(with_key(pkcs8)),
            "could not load X509 key pair: tls: failed to parse private key");
  EXPECT_EQ(SetUpError(with_key(Pki("other-key.pem"))),
            "could not load X509 key pair: tls: private key does not match public key");
  dir = CertDir("ca.pem", "other-cert.pem", "other-key.pem");
  EXPECT_EQ(SetUpError(dir), "(no error)");
  EXPECT_EQ(SetUpError(dir, {{"SSL_CERT_FILE", files.path()},
                             {"SSL_CERT_DIR", files.File("no-such-dir")}}),
            "failed to read system certificates: read " + files.path() + ": is a directory");
}

TEST_F(MetricsTls, MutualAuthentication) {
  StartEngineBehindTls(Frontend());
  EXPECT_EQ(ListThroughTls(CertDir("ca.pem", "cert.pem", "key.pem")), "(no error)");
  EXPECT_THAT(engine_->RequestLines(), ::testing::ElementsAre("GET /v1.41/containers/json"));

  std::string refused = ListThroughTls(CertDir("ca.pem", "other-cert.pem", "other-key.pem"));
  EXPECT_THAT(refused, StartsWith("the server probably has client authentication (--tlsverify) "
                                  "enabled; check your TLS client certification settings: "));
  EXPECT_THAT(refused, HasSubstr("bad certificate"));

  // The engine's certificate must chain to ca.pem or a system root.
  EXPECT_THAT(ListThroughTls(CertDir("other-ca.pem", "cert.pem", "key.pem")),
              StartsWith("error during connect: "));

  // Without TLS the engine's TLS port does not answer in HTTP.
  EXPECT_THAT(ListThroughTls(""), ::testing::Not("(no error)"));
}

// Through TLS a kept connection is reused while the engine sends nothing unasked, and closed
// once it has: the stray reply waits in the TLS layer's records, which the check reads too.
TEST_F(MetricsTls, KeptConnectionsReusedOnlyWhileQuiet) {
  StartEngineBehindTls(Frontend());
  auto client = ClientFor({{"DOCKER_HOST", "tcp://127.0.0.1:" + std::to_string(frontend_->port())},
                           {"DOCKER_API_VERSION", "1.41"},
                           {"DOCKER_CERT_PATH", CertDir("ca.pem", "cert.pem", "key.pem")}});
  ASSERT_TRUE(client);
  const std::vector<enginesim::Container> containers = engine_->Containers();
  auto stats_of = [&](size_t i) {
    auto body = client->Get("/containers/" + containers[i].id + "/stats", "stream=0");
    return body && body->find(containers[i].id) != std::string::npos;
  };
  for (size_t i : {0, 1, 2}) EXPECT_TRUE(stats_of(i)) << i;
  EXPECT_EQ(engine_->Connections(), 1);
  engine_->SetFault(enginesim::Route::kStats,
                    enginesim::Fault::StrayReply(std::chrono::milliseconds(20)).Times(1));
  EXPECT_TRUE(stats_of(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(stats_of(1));
  EXPECT_TRUE(stats_of(2));
  EXPECT_EQ(engine_->Connections(), 2);
}

TEST_F(MetricsTls, HostNameVerified) {
  StartEngineBehindTls(Frontend("other-server"));
  std::string message = ListThroughTls(CertDir("ca.pem", "cert.pem", "key.pem"));
  EXPECT_THAT(message, StartsWith("error during connect: "));
  EXPECT_THAT(message, HasSubstr("127.0.0.1"));
}

// Without verification any certificate of the engine's is taken, whoever signed it and whatever
// host it names; the client still shows its own.
TEST_F(MetricsTls, VerificationOffTakesAnyServerCertificate) {
  StartEngineBehindTls(Frontend("other-server"));
  const std::string unknown_ca = CertDir("other-ca.pem", "cert.pem", "key.pem");
  EXPECT_THAT(ListThroughTls(unknown_ca), StartsWith("error during connect: "));
  EXPECT_EQ(ListThroughTls(unknown_ca, {.verify_server = false}), "(no error)");
  EXPECT_THAT(ListThroughTls(CertDir("ca.pem", "other-cert.pem", "other-key.pem"),
                             {.verify_server = false}),
              HasSubstr("bad certificate"));
}

TEST_F(MetricsTls, ProtocolVersionsAndCiphers) {
  struct Case {
    std::string name;
    int max_version;
    std::string ciphers;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"TLS 1.3", 0, "", true},
      {"TLS 1.2 with AES-GCM and ECDHE", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"TLS 1.2 with AES-256-GCM and ECDHE", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"TLS 1.2 with CBC", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", false},
      {"TLS 1.2 with ChaCha20", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", false},
      {"TLS 1.1", TLS1_1_VERSION, "", false},
  };
  std::string cert_dir = CertDir("ca.pem", "cert.pem", "key.pem");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsFrontendOptions options = Frontend();
    options.max_version = c.max_version;
    options.tls12_ciphers = c.ciphers;
    frontend_.reset();
    StartEngineBehindTls(options);
    std::string message = ListThroughTls(cert_dir);
    EXPECT_EQ(message == "(no error)", c.ok) << message;
  }
}

TEST_F(MetricsTls, ThroughAProxyTunnel) {
  // The engine's name is not loopback, so HTTPS_PROXY applies; the proxy tunnels to the TLS
  // frontend, whose certificate names engine.other.
  StartEngineBehindTls(Frontend("other-server"));
  auto proxy = metrics_test::ConnectProxy::Start(frontend_->port());
  ASSERT_TRUE(proxy) << proxy.error().message();
  std::string proxy_url = "http://127.0.0.1:" + std::to_string((*proxy)->port());
  auto client = ClientFor({{"DOCKER_HOST", "tcp://engine.other:2376"},
                           {"DOCKER_API_VERSION", "1.41"},
                           {"DOCKER_CERT_PATH", CertDir("ca.pem", "cert.pem", "key.pem")},
                           {"https_proxy", proxy_url},
                           {"NO_PROXY", "localhost,.internal"}});
  ASSERT_TRUE(client);
  for (int i = 0; i < 2; ++i) {
    auto reply = client->Get("/containers/json");
    EXPECT_TRUE(reply) << reply.error().message();
  }
  // One tunnel, kept alive for both requests.
  EXPECT_THAT((*proxy)->RequestLines(),
              ::testing::ElementsAre("CONNECT engine.other:2376 HTTP/1.1"));
  EXPECT_THAT(engine_->RequestLines(),
              ::testing::ElementsAre("GET /v1.41/containers/json", "GET /v1.41/containers/json"));
}

TEST_F(MetricsTls, CertPathWithoutEngineAddressReachesNothing) {
  auto client = ClientFor({{"DOCKER_CERT_PATH", CertDir("ca.pem", "cert.pem", "key.pem")}});
  ASSERT_TRUE(client);
  auto reply = client->Get("/containers/json");
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().message(), StartsWith("error during connect: "));
}

}  // namespace
}  // namespace metrics::engine
