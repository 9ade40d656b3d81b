#include "platform/prom/proto_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "platform/prom/fixtures.h"
#include "platform/prom/float_format.h"
#include "platform/prom/proto_messages.h"
#include "platform/prom/proto_text.h"
#include "platform/prom/text_format.h"

namespace prom {
namespace {

namespace pb = io::prometheus::client;
using google::protobuf::util::MessageDifferencer;
using testing::FillFamily;
using testing::RegistryWith;
using testing::SendGauge;

std::vector<pb::MetricFamily> DecodeDelimited(const std::string& body) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(body.data()),
                                               static_cast<int>(body.size()));
  std::vector<pb::MetricFamily> families;
  uint32_t size = 0;
  while (input.ReadVarint32(&size)) {
    auto limit = input.PushLimit(static_cast<int>(size));
    EXPECT_TRUE(families.emplace_back().ParseFromCodedStream(&input));
    EXPECT_TRUE(input.ConsumedEntireMessage());
    input.PopLimit(limit);
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(body.size()));
  return families;
}

// The text exposition of decoded messages, written here independently of the text writer for
// names and values without escapes.
std::string TextOfMessages(const std::vector<pb::MetricFamily>& families) {
  std::string out;
  for (const pb::MetricFamily& family : families) {
    out += "# HELP " + family.name() + " " + family.help() + "\n";
    out += "# TYPE " + family.name() + " " +
           (family.type() == pb::GAUGE     ? "gauge"
            : family.type() == pb::COUNTER ? "counter"
                                           : "untyped") +
           "\n";
    for (const pb::Metric& metric : family.metric()) {
      out += family.name();
      for (int i = 0; i < metric.label_size(); ++i) {
        out +=
            (i == 0 ? "{" : ",") + metric.label(i).name() + "=\"" + metric.label(i).value() + "\"";
      }
      out += metric.label_size() ? "} " : " ";
      double value = metric.has_gauge()     ? metric.gauge().value()
                     : metric.has_counter() ? metric.counter().value()
                                            : metric.untyped().value();
      AppendFloat(out, value);
      out += "\n";
    }
  }
  return out;
}

struct Rendered {
  std::string text;
  std::string delimited;
  std::string proto_text;
  std::string compact;
  std::vector<pb::MetricFamily> messages;
};

Rendered RenderAll(const Gathered& gathered) {
  Rendered r;
  for (const Family& family : gathered.families) {
    AppendText(family, r.text);
    AppendDelimited(family, r.delimited);
    AppendProtoText(family, r.proto_text);
    AppendProtoCompactText(family, r.compact);
    FillFamily(family, &r.messages.emplace_back());
  }
  return r;
}

class PromProtoFormat : public ::testing::Test {
 protected:
  PromProtoFormat()
      : long_help("x", std::string(300, 'h'), {"long"}),
        counter("c_total", "c", {}),
        untyped("u", "u", {"b", "a"}) {}

  Gathered GatherSome() {
    auto registry = RegistryWith([&](Sink& sink) {
      containers.Collect(sink);
      SendGauge(sink, long_help, 0, {std::string(200, 'v')});
      SendGauge(sink, long_help, -1.5e-7, {""});
      sink.Send(ConstMetric{&counter, MetricType::kCounter, 1e21, {}});
      sink.Send(ConstMetric{&untyped, MetricType::kUntyped, -2, {"1", "2"}});
    });
    Gathered gathered = Gather(*registry);
    EXPECT_TRUE(gathered.errors.empty());
    return gathered;
  }

  testing::ContainerFamilies containers{3};
  Desc long_help;
  Desc counter;
  Desc untyped;
};

TEST_F(PromProtoFormat, DelimitedDecodesToTheTextExposition) {
  Rendered r = RenderAll(GatherSome());
  std::vector<pb::MetricFamily> decoded = DecodeDelimited(r.delimited);
  ASSERT_EQ(decoded.size(), r.messages.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    std::string diff;
    MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&diff);
    EXPECT_TRUE(differencer.Compare(r.messages[i], decoded[i])) << diff;
    EXPECT_EQ(decoded[i].SerializeAsString().size(), decoded[i].ByteSizeLong());
  }
  EXPECT_EQ(TextOfMessages(decoded), r.text);
}

TEST_F(PromProtoFormat, DelimitedMatchesLibraryEncoding) {
  Rendered r = RenderAll(GatherSome());
  std::string expected;
  for (const pb::MetricFamily& message : r.messages) {
    std::string bytes = message.SerializeAsString();
    google::protobuf::io::StringOutputStream stream(&expected);
    google::protobuf::io::CodedOutputStream(&stream).WriteVarint32(
        static_cast<uint32_t>(bytes.size()));
    expected += bytes;
  }
  EXPECT_EQ(r.delimited, expected);
}

TEST_F(PromProtoFormat, TextFormsParseBack) {
  Rendered r = RenderAll(GatherSome());
  // Multi-line: each family's text ends with its own line feed and then one more.
  std::vector<std::string> blocks;
  size_t start = 0;
  for (size_t pos = r.proto_text.find("\n\n"); pos != std::string::npos;
       pos = r.proto_text.find("\n\n", start)) {
    blocks.push_back(r.proto_text.substr(start, pos + 1 - start));
    start = pos + 2;
  }
  EXPECT_EQ(start, r.proto_text.size());
  std::istringstream lines(r.compact);
  std::vector<std::string> compact_lines;
  for (std::string line; std::getline(lines, line);) compact_lines.push_back(line);
  ASSERT_EQ(blocks.size(), r.messages.size());
  ASSERT_EQ(compact_lines.size(), r.messages.size());
  for (size_t i = 0; i < r.messages.size(); ++i) {
    pb::MetricFamily multi, single;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(blocks[i], &multi)) << blocks[i];
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(compact_lines[i], &single));
    EXPECT_TRUE(MessageDifferencer::Equals(multi, r.messages[i]));
    EXPECT_TRUE(MessageDifferencer::Equals(single, r.messages[i]));
  }
  EXPECT_TRUE(r.compact.starts_with(
      "name: \"c_total\" help: \"c\" type: COUNTER metric { counter { value: 1e+21 } }\n"));
}

}  // namespace
}  // namespace prom
