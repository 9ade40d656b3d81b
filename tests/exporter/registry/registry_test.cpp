#include "exporter/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/prom/gather.h"
#include "platform/prom/handler.h"
#include "platform/prom/pass.h"

namespace exporter {
namespace {

// A member that runs the given function and keeps the pass it collected in.
class FuncMetric : public prom::Collector {
 public:
  explicit FuncMetric(std::function<void(prom::Sink&)> collect) : collect_(std::move(collect)) {}
  void Collect(prom::Sink& sink) override {
    last_pass = prom::CurrentPass();
    collect_(sink);
  }

  prom::Pass last_pass;

 private:
  std::function<void(prom::Sink&)> collect_;
};

std::shared_ptr<prom::Collector> MemberSending(const prom::Desc& desc, std::string label,
                                               std::vector<std::string>* events = nullptr) {
  return std::make_shared<FuncMetric>([&desc, label, events](prom::Sink& sink) {
    if (events) events->push_back("start " + label);
    sink.Send(prom::NewConstGauge(desc, 1, {label}).value());
    if (events) events->push_back("end " + label);
  });
}

std::unique_ptr<prom::Registry> MetricsRegistryOf(std::shared_ptr<Registry> registry) {
  auto metrics = std::make_unique<prom::Registry>();
  EXPECT_FALSE(metrics->Register(std::move(registry)));
  return metrics;
}

class ExporterRegistry : public ::testing::Test {
 protected:
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  prom::Desc desc{"container_x", "help", {"member"}};
};

TEST_F(ExporterRegistry, EmptyRegistryServesNoSample) {
  prom::Reply reply = prom::ServeMetrics(*MetricsRegistryOf(registry), "", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
}

TEST_F(ExporterRegistry, MembersCollectOneAfterAnotherInRegistrationOrder) {
  std::vector<std::string> events;
  registry->Register(MemberSending(desc, "b", &events));
  registry->Register(MemberSending(desc, "a", &events));
  EXPECT_EQ(registry->GetMetrics().size(), 2u);
  prom::Reply reply = prom::ServeMetrics(*MetricsRegistryOf(registry), "", "");
  EXPECT_EQ(events, (std::vector<std::string>{"start b", "end b", "start a", "end a"}));
  EXPECT_EQ(reply.body,
            "# HELP container_x help\n# TYPE container_x gauge\n"
            "container_x{member=\"a\"} 1\ncontainer_x{member=\"b\"} 1\n");
}

TEST_F(ExporterRegistry, SameMemberTwiceRepeatsEverySample) {
  auto member = std::make_shared<FuncMetric>([this](prom::Sink& sink) {
    for (const char* label : {"a", "b"}) sink.Send(prom::NewConstGauge(desc, 1, {label}).value());
  });
  registry->Register(member);
  registry->Register(member);
  prom::Gathered gathered = prom::Gather(*MetricsRegistryOf(registry));
  ASSERT_EQ(gathered.errors.size(), 2u);
  EXPECT_EQ(
      gathered.errors[0].message(),
      R"(collected metric "container_x" { label { name: "member" value: "a" } gauge { value: 1 }} was collected before with the same name and label values)");
  EXPECT_EQ(prom::ServeMetrics(*MetricsRegistryOf(registry), "", "").status, 500);
}

// A member added during a scrape (the lock is not held while members collect) joins from the
// next scrape on.
TEST_F(ExporterRegistry, MemberRegisteredDuringScrapeJoinsNextScrape) {
  auto late = MemberSending(desc, "late");
  bool added = false;
  registry->Register(std::make_shared<FuncMetric>([&](prom::Sink&) {
    if (!added) registry->Register(late);
    added = true;
  }));
  auto metrics = MetricsRegistryOf(registry);
  EXPECT_EQ(prom::ServeMetrics(*metrics, "", "").body, "");
  EXPECT_NE(prom::ServeMetrics(*metrics, "", "").body.find("member=\"late\""), std::string::npos);
}

TEST_F(ExporterRegistry, GetMetricsIsACopy) {
  registry->Register(MemberSending(desc, "a"));
  std::vector<std::shared_ptr<prom::Collector>> copy = registry->GetMetrics();
  registry->Register(MemberSending(desc, "b"));
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(registry->GetMetrics().size(), 2u);
  EXPECT_EQ(registry->GetMetrics()[0], copy[0]);
}

// The gather runs the members on the scraping thread, so each finds the pass of its scrape.
TEST_F(ExporterRegistry, MembersCollectInThePassOfTheScrape) {
  auto member = std::make_shared<FuncMetric>([](prom::Sink&) {});
  registry->Register(member);
  auto metrics = MetricsRegistryOf(registry);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  {
    prom::ScopedPass scope(prom::Pass{deadline});
    prom::ServeMetrics(*metrics, "", "");
    EXPECT_EQ(member->last_pass.deadline, deadline);
  }
  prom::ServeMetrics(*metrics, "", "");
  EXPECT_EQ(member->last_pass.deadline, std::nullopt);  // the scope has ended
}

TEST_F(ExporterRegistry, RegisterPrometheusServesTheGlobalRegistry) {
  prom::Registry metrics;
  EXPECT_FALSE(RegisterPrometheus(metrics));
  EXPECT_FALSE(RegisterPrometheus(metrics));  // accepted again, unchecked
  ASSERT_EQ(metrics.Collectors().size(), 2u);
  EXPECT_EQ(metrics.Collectors()[0], GlobalRegistry());
}

}  // namespace
}  // namespace exporter
