#include "platform/prom/gather.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/prom/fixtures.h"

namespace prom {
namespace {

using testing::RegistryWith;
using testing::SendGauge;

std::vector<std::string> ErrorTexts(const Gathered& gathered) {
  std::vector<std::string> texts;
  for (const utils::Error& err : gathered.errors) texts.push_back(err.message());
  return texts;
}

// "name{a=x,b=y}=value" per sample, in exposition order.
std::vector<std::string> SampleKeys(const Gathered& gathered) {
  std::vector<std::string> keys;
  for (const Family& family : gathered.families) {
    for (const Sample& sample : family.samples) {
      std::string key = family.name + "{";
      for (size_t i = 0; i < sample.values.size(); ++i) {
        key += (i ? "," : "") + sample.labels->names[i] + "=" + std::string(sample.values[i]);
      }
      keys.push_back(key + "}=" + std::to_string(static_cast<int>(sample.value)));
    }
  }
  return keys;
}

TEST(PromGather, SortsFamiliesSamplesAndLabels) {
  const Desc zeta("zeta", "z", {"name", "id"});
  const Desc zeta_fewer("zeta", "z", {"id"});
  const Desc upper("Alpha", "u", {});
  const Desc lower("alpha", "l", {});
  const Desc under("alpha_b", "l", {});
  auto registry = RegistryWith([&](Sink& sink) {
    SendGauge(sink, zeta, 1, {"b", "2"});
    SendGauge(sink, zeta, 2, {"a", "2"});
    SendGauge(sink, zeta, 3, {"b", "10"});
    SendGauge(sink, zeta_fewer, 4, {"9"});
    SendGauge(sink, under, 5);
    SendGauge(sink, lower, 6);
    SendGauge(sink, upper, 7);
  });
  Gathered gathered = Gather(*registry);
  EXPECT_TRUE(gathered.errors.empty());
  EXPECT_EQ(SampleKeys(gathered), (std::vector<std::string>{
                                      "Alpha{}=7",
                                      "alpha{}=6",
                                      "alpha_b{}=5",
                                      "zeta{id=9}=4",
                                      "zeta{id=10,name=b}=3",
                                      "zeta{id=2,name=a}=2",
                                      "zeta{id=2,name=b}=1",
                                  }));
}

// Samples of several families that share one set of label values refer to its texts rather than
// copying them, keep it alive after the collector has dropped it, and read it in label-name order.
TEST(PromGather, SharedLabelValuesAreReferencedNotCopied) {
  const Desc first("first", "f", {"name", "id"});
  const Desc second("second", "s", {"name", "id"});
  const std::string* name_text = nullptr;
  auto registry = RegistryWith([&](Sink& sink) {
    LabelValueSet shared{std::string(40, 'n'), "7"};
    name_text = &shared[0];
    sink.Send(NewConstGauge(first, 1, shared).value());
    sink.Send(NewConstGauge(second, 2, shared).value());
  });
  Gathered gathered = Gather(*registry);
  EXPECT_EQ(SampleKeys(gathered),
            (std::vector<std::string>{"first{id=7,name=" + std::string(40, 'n') + "}=1",
                                      "second{id=7,name=" + std::string(40, 'n') + "}=2"}));
  for (const Family& family : gathered.families) {
    EXPECT_EQ(family.samples.at(0).values[1].data(), name_text->data()) << family.name;
  }
}

// Families that share label sets each come out in their own exposition order: sets sent in
// another order, read through another label order, repeated, or only some of them.
TEST(PromGather, FamiliesSharingLabelSetsSortOnTheirOwn) {
  const std::vector<std::string> id_name = {"id", "name"};
  const Desc f1("f1", "h", id_name), f2("f2", "h", id_name), f3("f3", "h", id_name);
  const Desc f4("f4", "h", {"name", "id"}), f5("f5", "h", id_name);
  const Desc f6("f6", "h", id_name), f7("f7", "h", id_name), f8("f8", "h", id_name);
  const Desc f9("f9", "h", id_name);
  auto registry = RegistryWith([&](Sink& sink) {
    LabelValueSet a{"a", "z"}, b{"b", "x"}, c{"c", "y"};
    auto send = [&](const Desc& desc, std::initializer_list<const LabelValueSet*> sets) {
      int n = 0;
      for (const LabelValueSet* set : sets) sink.Send(NewConstGauge(desc, ++n, *set).value());
    };
    send(f1, {&b, &a, &c});
    send(f2, {&c, &a, &b});
    send(f3, {&c, &a, &b});
    send(f4, {&c, &a, &b});
    send(f5, {&c, &a, &b, &a});
    send(f6, {&c, &b});      // some of f5's sets, in its order
    send(f7, {&a, &a});      // the same set twice, still in f5's order
    send(f8, {&b, &c});      // in another order
    send(f9, {&c, &a, &b});  // all of f8's
  });
  Gathered gathered = Gather(*registry);
  EXPECT_EQ(ErrorTexts(gathered).size(), 2u);
  EXPECT_EQ(SampleKeys(gathered),
            (std::vector<std::string>{
                "f1{id=a,name=z}=2", "f1{id=b,name=x}=1", "f1{id=c,name=y}=3", "f2{id=a,name=z}=2",
                "f2{id=b,name=x}=3", "f2{id=c,name=y}=1", "f3{id=a,name=z}=2", "f3{id=b,name=x}=3",
                "f3{id=c,name=y}=1", "f4{id=x,name=b}=3", "f4{id=y,name=c}=1", "f4{id=z,name=a}=2",
                "f5{id=a,name=z}=2", "f5{id=b,name=x}=3", "f5{id=c,name=y}=1", "f6{id=b,name=x}=2",
                "f6{id=c,name=y}=1", "f7{id=a,name=z}=1", "f8{id=b,name=x}=1", "f8{id=c,name=y}=2",
                "f9{id=a,name=z}=2", "f9{id=b,name=x}=3", "f9{id=c,name=y}=1",
            }));
}

TEST(PromGather, RefusesInconsistentSamplesWithTheirTexts) {
  const Desc first("m", "first help", {"id"});
  const Desc other_help("m", "other help", {"id"});
  auto registry = RegistryWith([&](Sink& sink) {
    SendGauge(sink, first, 1, {"a"});
    SendGauge(sink, other_help, 2, {"b"});
    sink.Send(ConstMetric{&first, MetricType::kCounter, 3, {"c"}});
    SendGauge(sink, first, 4, {"a"});
    SendGauge(sink, first, 5, {"d"});
  });
  Gathered gathered = Gather(*registry);
  EXPECT_EQ(
      ErrorTexts(gathered),
      (std::vector<std::string>{
          R"(collected metric m label { name: "id" value: "b" } gauge { value: 2 } has help "other help" but should have "first help")",
          R"(collected metric m label { name: "id" value: "c" } counter { value: 3 } should be a Gauge)",
          R"(collected metric "m" { label { name: "id" value: "a" } gauge { value: 4 }} was collected before with the same name and label values)",
      }));
  EXPECT_EQ(SampleKeys(gathered), (std::vector<std::string>{"m{id=a}=1", "m{id=d}=5"}));
}

TEST(PromGather, TypeOfFamilyIsTheFirstSamplesType) {
  const Desc desc("m", "h", {});
  const Desc untyped("u", "h", {});
  auto registry = RegistryWith([&](Sink& sink) {
    sink.Send(ConstMetric{&desc, MetricType::kCounter, 1, {}});
    SendGauge(sink, desc, 2);
    sink.Send(ConstMetric{&untyped, MetricType::kUntyped, 1, {}});
    SendGauge(sink, untyped, 2);
  });
  Gathered gathered = Gather(*registry);
  EXPECT_EQ(ErrorTexts(gathered),
            (std::vector<std::string>{"collected metric m gauge { value: 2 } should be a Counter",
                                      "collected metric u gauge { value: 2 } should be Untyped"}));
  ASSERT_EQ(gathered.families.size(), 2u);
  EXPECT_EQ(gathered.families[0].type, MetricType::kCounter);
}

// Repeats are reported in collection order even though they are found after sorting, and the same
// values under other label names are no repeat.
TEST(PromGather, ReportsRepeatsInCollectionOrder) {
  const Desc ab("m", "h", {"a", "b"});
  const Desc ac("m", "h", {"a", "c"});
  const Desc other("n", "h", {"a"});
  auto registry = RegistryWith([&](Sink& sink) {
    SendGauge(sink, ab, 1, {"x", "y"});
    SendGauge(sink, other, 2, {"z"});
    SendGauge(sink, ac, 3, {"x", "y"});
    SendGauge(sink, other, 4, {"z"});
    SendGauge(sink, ab, 5, {"x", "y"});
  });
  Gathered gathered = Gather(*registry);
  ASSERT_EQ(gathered.errors.size(), 2u);
  EXPECT_NE(gathered.errors[0].message().find("\"n\" { label { name: \"a\" value: \"z\" } gauge "
                                              "{ value: 4 }}"),
            std::string::npos);
  EXPECT_NE(gathered.errors[1].message().find("gauge { value: 5 }}"), std::string::npos);
  EXPECT_EQ(SampleKeys(gathered),
            (std::vector<std::string>{"m{a=x,b=y}=1", "m{a=x,c=y}=3", "n{a=z}=2"}));
}

// Samples built without NewConstGauge get the same checks instead of breaking the exposition.
TEST(PromGather, RefusesHandMadeSamples) {
  const Desc desc("m", "h", {"a"});
  const Desc bad("bad name", "h", {});
  auto registry = RegistryWith([&](Sink& sink) {
    sink.Send(ConstMetric{});
    sink.Send(ConstMetric{&desc, MetricType::kGauge, 1, {}});
    sink.Send(ConstMetric{&desc, MetricType::kGauge, 1, {"\xc3"}});
    sink.Send(ConstMetric{&bad, MetricType::kGauge, 1, {}});
  });
  Gathered gathered = Gather(*registry);
  EXPECT_EQ(
      ErrorTexts(gathered),
      (std::vector<std::string>{
          "collected metric without a descriptor",
          R"(inconsistent label cardinality: "m" has 1 variable labels named ["a"] but 0 values [] were provided)",
          R"(label value "\xc3" is not valid UTF-8)",
          R"("bad name" is not a valid metric name)",
      }));
  EXPECT_TRUE(gathered.families.empty());
}

TEST(PromGather, CollectorExceptionIsAnError) {
  auto registry = RegistryWith([](Sink&) { throw std::runtime_error("engine exploded"); });
  Gathered gathered = Gather(*registry);
  EXPECT_EQ(ErrorTexts(gathered), (std::vector<std::string>{"collector failed: engine exploded"}));
}

TEST(PromGather, SamplesFromSeveralThreadsOfOneCollector) {
  const Desc desc("m", "h", {"thread", "i"});
  auto registry = RegistryWith([&](Sink& sink) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i)
          SendGauge(sink, desc, i, {std::to_string(t), std::to_string(i)});
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  Gathered gathered = Gather(*registry);
  EXPECT_TRUE(gathered.errors.empty());
  ASSERT_EQ(gathered.families.size(), 1u);
  EXPECT_EQ(gathered.families[0].samples.size(), 2000u);
}

TEST(PromGather, JoinErrors) {
  EXPECT_TRUE(JoinErrors({}).ok());
  EXPECT_EQ(JoinErrors({utils::Error("one")}).message(), "one");
  EXPECT_EQ(JoinErrors({utils::Error("one"), utils::Error("two")}).message(),
            "2 error(s) occurred:\n* one\n* two");
}

TEST(PromGather, EmptyRegistryAndNullCollector) {
  Registry registry;
  EXPECT_TRUE(registry.Register(nullptr));
  Gathered gathered = Gather(registry);
  EXPECT_TRUE(gathered.families.empty());
  EXPECT_TRUE(gathered.errors.empty());
}

}  // namespace
}  // namespace prom
