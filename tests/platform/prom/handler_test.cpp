/*
 * Checks the whole reply to a scrape: status, headers and body, given a registry and the values of
 * the Accept and Accept-Encoding headers. A fixture supplies a large, repeatable set of container
 * samples, and compressed replies are decoded and compared with the uncompressed one. Small
 * registries with repeated samples show the error reply.
 */
#include "platform/prom/handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "pkg/utils/format.h"

#include "platform/prom/decompress.h"
#include "platform/prom/fixtures.h"

namespace prom {
namespace {

using testing::HeaderOf;
using testing::RegistryWith;
using testing::SendGauge;

constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

class PromHandler : public ::testing::Test {
 protected:
  // The collector refers to the fixture's own samples, so the registry must not be scraped after
  // the test object is gone.
  std::shared_ptr<Registry> ContainerRegistry() {
    return RegistryWith([this](Sink& sink) { containers.Collect(sink); });
  }
  testing::ContainerFamilies containers{200};
};

TEST_F(PromHandler, PlainTextByDefault) {
  Reply reply = ServeMetrics(*ContainerRegistry(), "", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", kTextType}}));
  // Ids compare as text and digits sort before letters, so the id with the fewest padding letters
  // and the smallest digits comes first: container 100. Its value is 100000.125 * 1000 + 0.5 =
  // 100000125.5.
  EXPECT_TRUE(reply.body.starts_with(
      "# HELP container_cpu_usage_percent Help of cpu_usage_percent\n"
      "# TYPE container_cpu_usage_percent gauge\n"
      "container_cpu_usage_percent{container_id=\"" +
      std::string(61, 'a') + "100\",container_name=\"/service-100\"} 1.000001255e+08\n"));
  // Container 0 has the base 0.125, and 0.125 * 31 = 3.875.
  EXPECT_NE(reply.body.find("\ncontainer_net_tx_packets{container_id=\"" + std::string(63, 'a') +
                            "0\",container_name=\"/service-0\",interface=\"eth1\"} 3.875\n"),
            std::string::npos);
  // Each of the 13 families has a HELP and a TYPE line, and each container has 5 + 2 * 8 = 21
  // samples, giving 26 + 4200 lines.
  EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), '\n'), 13 * 2 + 200 * 21);
}

// Compressed bodies decode to exactly the identity body.
TEST_F(PromHandler, CompressedBodiesDecodeToThePlainOne) {
  auto registry = ContainerRegistry();
  std::string plain = ServeMetrics(*registry, "", "").body;
  // Guards the test itself: the body must be large enough to fill the decoders' 16384-byte chunks
  // many times over.
  ASSERT_GT(plain.size(), 200000u);
  Reply gzip = ServeMetrics(*registry, "", "gzip");
  EXPECT_EQ(HeaderOf(gzip, "Content-Encoding"), "gzip");
  EXPECT_EQ(HeaderOf(gzip, "Content-Type"), kTextType);
  EXPECT_EQ(testing::Gunzip(gzip.body), plain);
  // An entry without q counts as 1, so zstd beats gzip at 0.5 although gzip is listed first.
  Reply zstd = ServeMetrics(*registry, "", "gzip;q=0.5, zstd");
  EXPECT_EQ(HeaderOf(zstd, "Content-Encoding"), "zstd");
  EXPECT_EQ(testing::Unzstd(zstd.body), plain);
  // A q of 0 refuses gzip, which leaves the plain body and no Content-Encoding header at all.
  Reply refused = ServeMetrics(*registry, "", "gzip;q=0");
  EXPECT_EQ(HeaderOf(refused, "Content-Encoding"), "<absent>");
  EXPECT_EQ(refused.body, plain);
}

// Format and compression are chosen independently, so the protobuf body is compressed like the
// text one and keeps its own content type.
TEST_F(PromHandler, ProtobufDelimitedCompressed) {
  auto registry = ContainerRegistry();
  const char* accept =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
  Reply plain = ServeMetrics(*registry, accept, "");
  Reply zstd = ServeMetrics(*registry, accept, "zstd");
  EXPECT_EQ(HeaderOf(zstd, "Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");
  EXPECT_EQ(testing::Unzstd(zstd.body), plain.body);
}

TEST_F(PromHandler, EmptyRegistryIsAnEmptyExposition) {
  Registry registry;
  Reply reply = ServeMetrics(registry, "", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), kTextType);
  EXPECT_EQ(reply.body, "");
  // Even an empty exposition is sent as a complete gzip stream; a body of zero bytes would make
  // the decoder fail.
  Reply gzip = ServeMetrics(registry, "", "gzip");
  EXPECT_EQ(gzip.status, 200);
  EXPECT_EQ(testing::Gunzip(gzip.body), "");
}

// Any gather error replaces the whole exposition, including the valid first sample. The request
// accepts gzip, but comparing the full header list shows that the error text is sent uncompressed.
TEST_F(PromHandler, GatherErrorsAnswer500WithTheirText) {
  const Desc desc("m", "h", {});
  auto one = RegistryWith([&](Sink& sink) {
    SendGauge(sink, desc, 1);
    SendGauge(sink, desc, 2);
  });
  // The second and third samples both repeat the first, so two errors are joined into a counted
  // list.
  auto two = RegistryWith([&](Sink& sink) {
    for (int i = 1; i <= 3; ++i) SendGauge(sink, desc, i);
  });
  // The placeholder takes the value of the refused sample, not of the one that was kept.
  const std::string repeat =
      "collected metric \"m\" { gauge { value: %d }} was collected before with the same name and "
      "label values";
  struct Case {
    std::shared_ptr<Registry> registry;
    std::string body;
  };
  const Case cases[] = {
      {one, "An error has occurred while serving metrics:\n\n" + utils::Sprintf(repeat, 2) + "\n"},
      {two, "An error has occurred while serving metrics:\n\n2 error(s) occurred:\n* " +
                utils::Sprintf(repeat, 2) + "\n* " + utils::Sprintf(repeat, 3) + "\n"},
  };
  for (const Case& c : cases) {
    Reply reply = ServeMetrics(*c.registry, "", "gzip");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "text/plain; charset=utf-8"},
                                 {"X-Content-Type-Options", "nosniff"}}));
    EXPECT_EQ(reply.body, c.body);
  }
}

// Overlapping scrapes of one registry each get the whole, identical exposition.
TEST_F(PromHandler, ConcurrentScrapes) {
  auto registry = ContainerRegistry();
  std::string expected = ServeMetrics(*registry, "", "").body;
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(4);
  for (size_t t = 0; t < bodies.size(); ++t) {
    // Each thread writes only its own element of a vector that is already at full size, so no lock
    // is needed. Only the last of the five bodies is kept for comparison.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        bodies[t] = testing::Gunzip(ServeMetrics(*registry, "", "gzip").body);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, expected);
}

}  // namespace
}  // namespace prom
