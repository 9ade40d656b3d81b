#include "platform/prom/exposition.h"

#include "platform/prom/body_writer.h"
#include "platform/prom/negotiation.h"
#include "platform/prom/proto_format.h"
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

// The compressor for the negotiated coding; identity when none can be started.
std::unique_ptr<Compressor> CompressorFor(Coding coding) {
  utils::Result<std::unique_ptr<Compressor>> compressor = NewCompressor(coding);
  if (!compressor) return nullptr;
  return std::move(compressor).value();
}

}  // namespace

Reply Expose(const std::vector<Family>& families, std::string_view accept,
             std::string_view accept_encoding) {
  ExpositionFormat format = NegotiateFormat(accept);
  Coding coding = NegotiateCoding(accept_encoding);
  std::unique_ptr<Compressor> compressor = CompressorFor(coding);
  Reply reply;
  reply.headers.emplace_back("Content-Type", std::move(format.content_type));
  if (compressor) reply.headers.emplace_back("Content-Encoding", std::string(CodingName(coding)));
  BodyWriter body(std::move(compressor), EstimateBodySize(families));
  FamilyEncoder encode = EncoderFor(format.format);
  for (const Family& family : families) {
    encode(family, body.buffer());
    body.Checkpoint();
  }
  reply.body = std::move(body).Finish();
  return reply;
}

}  // namespace prom
