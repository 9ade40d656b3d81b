/*
 * Serializes a family as a length-prefixed Protocol Buffers message directly into a string. A
 * nested message is preceded by its length, so the size functions work that out before the append
 * functions write the bytes. Both sides must cover the same fields: one added to only one of them
 * makes the lengths wrong, and a reader loses its place in the stream.
 */
#include "platform/prom/proto_format.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace prom {
namespace {

// MetricFamily.type, as numbered in the schema.
uint64_t ProtoType(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return 0;
    case MetricType::kUntyped:
      return 3;
    case MetricType::kGauge:
      break;
  }
  return 1;
}

// Wire format of the fields we emit: field number and wire type in one tag byte.
constexpr char kTagFamilyName = 0x0A;        // MetricFamily.name, length-delimited
// A tag is the field number times 8 plus the wire type: field 2, length-delimited (2), gives 2 * 8
// + 2 = 0x12.
constexpr char kTagFamilyHelp = 0x12;        // MetricFamily.help, length-delimited
constexpr char kTagFamilyType = 0x18;        // MetricFamily.type, varint
constexpr char kTagFamilyMetric = 0x22;      // MetricFamily.metric, length-delimited
constexpr char kTagMetricLabel = 0x0A;       // Metric.label, length-delimited
constexpr char kTagLabelName = 0x0A;         // LabelPair.name, length-delimited
constexpr char kTagLabelValue = 0x12;        // LabelPair.value, length-delimited
constexpr char kTagValue = 0x09;             // Gauge/Counter/Untyped.value, 64-bit
constexpr size_t kValueMessageSize = 1 + 8;  // tag and double

// The type selects which field of Metric holds the value message; the tag inside that message,
// kTagValue, is the same for all three.
char MetricValueTag(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return 0x1A;  // Metric.counter
    case MetricType::kUntyped:
      return 0x2A;  // Metric.untyped
    case MetricType::kGauge:
      break;
  }
  return 0x12;  // Metric.gauge
}

// Each byte carries seven bits, so 127 takes one byte and 128 takes two.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Size of a length-delimited field holding `payload` bytes, tag included.
size_t FieldSize(size_t payload) { return 1 + VarintSize(payload) + payload; }

size_t LabelPairSize(std::string_view name, std::string_view value) {
  return FieldSize(name.size()) + FieldSize(value.size());
}

// `labels->names` needs at least as many entries as `values`; a sample without values never reads
// `labels`.
size_t MetricSize(const Sample& sample) {
  size_t size = FieldSize(kValueMessageSize);
  for (size_t i = 0; i < sample.values.size(); ++i) {
    size += FieldSize(LabelPairSize(sample.labels->names[i], sample.values[i]));
  }
  return size;
}

size_t FamilySize(const Family& family) {
  // Name and help count even when empty, because AppendDelimited writes them regardless. The lone
  // 1 is the tag of the type field.
  size_t size = FieldSize(family.name.size()) + FieldSize(family.help.size()) + 1 +
                VarintSize(ProtoType(family.type));
  for (const Sample& sample : family.samples) size += FieldSize(MetricSize(sample));
  return size;
}

void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    // The top bit says that more bytes follow: 300 becomes 0xAC (0x2C with that bit set), then
    // 0x02.
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void AppendField(std::string& out, char tag, std::string_view payload) {
  out += tag;
  AppendVarint(out, payload.size());
  out.append(payload);
}

void AppendFieldHeader(std::string& out, char tag, size_t payload_size) {
  out += tag;
  AppendVarint(out, payload_size);
}

void AppendDouble(std::string& out, double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  char bytes[8];
  // Shifting puts the low byte first whatever the machine's own byte order, as the wire format
  // requires.
  for (char& byte : bytes) {
    byte = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  out.append(bytes, sizeof bytes);
}

void AppendMetric(std::string& out, const Sample& sample, MetricType type) {
  AppendFieldHeader(out, kTagFamilyMetric, MetricSize(sample));
  for (size_t i = 0; i < sample.values.size(); ++i) {
    const std::string& name = sample.labels->names[i];
    std::string_view value = sample.values[i];
    AppendFieldHeader(out, kTagMetricLabel, LabelPairSize(name, value));
    AppendField(out, kTagLabelName, name);
    AppendField(out, kTagLabelValue, value);
  }
  AppendFieldHeader(out, MetricValueTag(type), kValueMessageSize);
  out += kTagValue;
  AppendDouble(out, sample.value);
}

}  // namespace

void AppendDelimited(const Family& family, std::string& out) {
  size_t size = FamilySize(family);
  out.reserve(out.size() + VarintSize(size) + size);
  AppendVarint(out, size);
  AppendField(out, kTagFamilyName, family.name);
  AppendField(out, kTagFamilyHelp, family.help);
  out += kTagFamilyType;
  AppendVarint(out, ProtoType(family.type));
  for (const Sample& sample : family.samples) AppendMetric(out, sample, family.type);
}

}  // namespace prom
