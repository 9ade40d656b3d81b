#include "platform/prom/exposition.h"

#include "platform/prom/compressor.h"
#include "platform/prom/negotiation.h"
#include "platform/prom/proto_format.h"
#include "platform/prom/proto_text.h"
#include "platform/prom/text_format.h"

namespace prom {
namespace {

// A rough size of one sample line before its label values, to size the body up front.
constexpr size_t kSampleOverhead = 32;
// The `="` and `",` around each label value.
constexpr size_t kLabelOverhead = 4;

using FamilyEncoder = void (*)(const Family&, std::string&);

FamilyEncoder EncoderFor(Format format) {
  switch (format) {
    case Format::kProtoDelimited:
      return AppendDelimited;
    case Format::kProtoText:
      return AppendProtoText;
    case Format::kProtoCompactText:
      return AppendProtoCompactText;
    case Format::kText:
      break;
  }
  return AppendText;
}

size_t EstimateBodySize(const std::vector<Family>& families) {
  size_t size = 0;
  for (const Family& family : families) {
    size += family.help.size() + 2 * family.name.size() + kSampleOverhead;
    for (const Sample& sample : family.samples) {
      size += family.name.size() + kSampleOverhead;
      for (size_t i = 0; i < sample.values.size(); ++i) {
        size += sample.labels->names[i].size() + sample.values[i].size() + kLabelOverhead;
      }
    }
  }
  return size;
}

// Compresses the finished body for the negotiated coding. When that fails the body goes out as
// it is, without Content-Encoding: a scraper always gets a whole exposition.
void Encode(Coding coding, Reply& reply) {
  if (coding == Coding::kIdentity) return;
  utils::Result<std::string> compressed = Compress(coding, reply.body);
  if (!compressed) return;
  reply.body = std::move(compressed).value();
  reply.headers.emplace_back("Content-Encoding", std::string(CodingName(coding)));
}

}  // namespace

Reply Expose(const std::vector<Family>& families, std::string_view accept,
             std::string_view accept_encoding) {
  ExpositionFormat format = NegotiateFormat(accept);
  Reply reply;
  reply.headers.emplace_back("Content-Type", std::move(format.content_type));
  reply.body.reserve(EstimateBodySize(families));
  FamilyEncoder encode = EncoderFor(format.format);
  for (const Family& family : families) encode(family, reply.body);
  Encode(NegotiateCoding(accept_encoding), reply);
  return reply;
}

}  // namespace prom
