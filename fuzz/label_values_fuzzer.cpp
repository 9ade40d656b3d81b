// Label values, help text and sample value through the text and Protocol Buffers encoders,
// each output read back and compared with what went in.
//
// Input: eight bytes of the sample value, then the help text and three label values
// separated by NUL bytes.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "metrics.pb.h"
#include "pkg/utils/utf8.h"
#include "platform/prom/collector.h"
#include "platform/prom/desc.h"
#include "platform/prom/gather.h"
#include "platform/prom/metric.h"
#include "platform/prom/proto_format.h"
#include "platform/prom/registry.h"
#include "platform/prom/text_format.h"

namespace {

namespace pb = io::prometheus::client;

const std::vector<std::string> kLabelNames = {"container_id", "container_name", "interface"};
constexpr char kName[] = "container_net_rx_bytes";

struct Input {
  double value = 0;
  std::string help;
  std::vector<std::string> label_values;
};

Input ReadInput(std::string_view text) {
  Input input;
  uint64_t bits = 0;
  size_t n = std::min(sizeof bits, text.size());
  std::memcpy(&bits, text.data(), n);
  input.value = std::bit_cast<double>(bits);
  text.remove_prefix(n);
  std::vector<std::string> parts;
  for (size_t i = 0; i <= kLabelNames.size(); ++i) {
    size_t end = text.find('\0');
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  input.help = std::move(parts[0]);
  input.label_values.assign(parts.begin() + 1, parts.end());
  return input;
}

class OneSample : public prom::Collector {
 public:
  explicit OneSample(prom::ConstMetric metric) : metric_(std::move(metric)) {}
  void Collect(prom::Sink& sink) override { sink.Send(metric_); }

 private:
  prom::ConstMetric metric_;
};

// The text up to the unescaped `end`, with the encoder's escapes undone; `text` is left after
// `end`. Help text escapes only backslash and line feed; label values also the double quote.
std::string Unescape(std::string_view& text, char end) {
  std::string out;
  size_t i = 0;
  for (; i < text.size() && text[i] != end; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    FUZZ_CHECK(i + 1 < text.size());
    char escaped = text[++i];
    FUZZ_CHECK(escaped == '\\' || escaped == 'n' || (end == '"' && escaped == '"'));
    out += escaped == 'n' ? '\n' : escaped;
  }
  FUZZ_CHECK(i < text.size());
  text.remove_prefix(i + 1);
  return out;
}

void Expect(std::string_view& text, std::string_view literal) {
  FUZZ_CHECK(text.starts_with(literal));
  text.remove_prefix(literal.size());
}

bool SameValue(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

double ReadTextValue(std::string_view text) {
  if (text == "+Inf") return INFINITY;
  if (text == "-Inf") return -INFINITY;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  FUZZ_CHECK(end == copy.c_str() + copy.size());
  return value;
}

void CheckText(const prom::Family& family, const Input& input) {
  std::string out;
  prom::AppendText(family, out);
  std::string_view text = out;
  Expect(text, std::string("# HELP ") + kName + " ");
  FUZZ_CHECK(Unescape(text, '\n') == input.help);
  Expect(text, std::string("# TYPE ") + kName + " gauge\n" + kName + "{");
  for (size_t i = 0; i < kLabelNames.size(); ++i) {
    Expect(text, (i == 0 ? "" : ",") + kLabelNames[i] + "=\"");
    FUZZ_CHECK(Unescape(text, '"') == input.label_values[i]);
  }
  Expect(text, "} ");
  FUZZ_CHECK(text.ends_with("\n"));
  text.remove_suffix(1);
  double value = ReadTextValue(text);
  // -0 prints as 0.
  FUZZ_CHECK(SameValue(value, input.value) || (value == 0 && input.value == 0));
}

void CheckProtoDelimited(const prom::Family& family, const Input& input) {
  std::string out;
  prom::AppendDelimited(family, out);
  google::protobuf::io::CodedInputStream stream(reinterpret_cast<const uint8_t*>(out.data()),
                                                static_cast<int>(out.size()));
  uint32_t length = 0;
  FUZZ_CHECK(stream.ReadVarint32(&length));
  FUZZ_CHECK(length == out.size() - static_cast<size_t>(stream.CurrentPosition()));
  pb::MetricFamily message;
  FUZZ_CHECK(
      message.ParseFromArray(out.data() + stream.CurrentPosition(), static_cast<int>(length)));
  FUZZ_CHECK(message.name() == kName && message.help() == input.help);
  FUZZ_CHECK(message.type() == pb::GAUGE && message.metric_size() == 1);
  const pb::Metric& metric = message.metric(0);
  FUZZ_CHECK(metric.label_size() == static_cast<int>(kLabelNames.size()));
  for (int i = 0; i < metric.label_size(); ++i) {
    FUZZ_CHECK(metric.label(i).name() == kLabelNames[static_cast<size_t>(i)]);
    FUZZ_CHECK(metric.label(i).value() == input.label_values[static_cast<size_t>(i)]);
  }
  FUZZ_CHECK(SameValue(metric.gauge().value(), input.value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input = ReadInput(fuzz::AsText(data, size));
  // The program's help texts are constants in UTF-8; the wire format requires it.
  if (!utils::IsValidUtf8(input.help)) return 0;
  prom::Desc desc(kName, input.help, kLabelNames);
  utils::Result<prom::ConstMetric> metric =
      prom::NewConstGauge(desc, input.value, input.label_values);
  bool valid = true;
  for (const std::string& value : input.label_values) valid = valid && utils::IsValidUtf8(value);
  FUZZ_CHECK(metric.ok() == valid);
  if (!metric) return 0;

  prom::Registry registry;
  FUZZ_CHECK(!registry.Register(std::make_shared<OneSample>(std::move(metric).value())));
  prom::Gathered gathered = prom::Gather(registry);
  FUZZ_CHECK(gathered.errors.empty() && gathered.families.size() == 1);
  CheckText(gathered.families[0], input);
  CheckProtoDelimited(gathered.families[0], input);
  return 0;
}
