// The configuration file: the YAML reader and the decoding of both records read from it, the
// exporter configuration and the exporter settings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/config.h"
#include "exporter/config_decode.h"
#include "exporter/containers_section.h"
#include "exporter/engine_section.h"
#include "fuzz_check.h"
#include "pkg/logger/byte_size.h"
#include "platform/yaml/decoder.h"
#include "platform/yaml/document.h"

namespace {

// The file is read as a stream; small pieces make the reader join tokens across reads.
constexpr size_t kPieceBytes = 7;

yaml::Source PiecesOf(std::string_view text) {
  return [text](char* buffer, size_t size) mutable -> utils::Result<size_t> {
    size_t n = std::min({size, kPieceBytes, text.size()});
    std::memcpy(buffer, text.data(), n);
    text.remove_prefix(n);
    return n;
  };
}

// Reading from a stream and from memory find the same document. The reader checks the
// encoding of everything it has read ahead, so with small pieces a stream may report another
// problem, or none where an invalid byte lies beyond the first document.
void CheckStreamAgreesWithMemory(std::string_view text) {
  utils::Result<yaml::Document> memory = yaml::ParseFirstDocument(text);
  utils::Result<yaml::Document> stream = yaml::ParseFirstDocument(PiecesOf(text));
  if (!memory || !stream) {
    FUZZ_CHECK(stream.ok() || !memory.ok());  // what fails as a stream fails in memory
    return;
  }
  FUZZ_CHECK(memory->size() == stream->size());
  FUZZ_CHECK(memory->empty() == stream->empty());
}

void DecodeSettings(std::string_view text) {
  utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(text);
  if (!doc) return;
  config::Settings settings;
  config::Settings before = settings;
  utils::Error err = yaml::DecodeDocument(*doc, settings, exporter::SettingsSchema());
  if (doc->empty()) FUZZ_CHECK(!err && settings == before);
}

// The engine and containers sections, read key by key: every problem names its key and why.
void ReadSections(std::string_view text) {
  exporter::EngineSection engine;
  for (const exporter::KeyProblem& p : exporter::ReadEngineSection(text, engine)) {
    FUZZ_CHECK(!p.key.empty() && !p.reason.empty());
  }
  for (const exporter::KeyProblem& p : exporter::ReadContainersSection(text, engine.Containers)) {
    FUZZ_CHECK(!p.key.empty() && !p.reason.empty());
  }
  // The copied labels' names stay distinct, or container_info could describe no sample.
  const std::vector<std::string>& keys = engine.Containers.Labels;
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      FUZZ_CHECK(metrics::EngineLabelName(keys[i]) != metrics::EngineLabelName(keys[j]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  exporter::Config config = exporter::DefaultConfig();
  utils::Error err = exporter::ParseConfig(text, config);
  if (err) FUZZ_CHECK(!err.message().empty());
  // Set-up reads the size limit from the decoded text.
  (void)logger::ParseLogSize(config.Logging.MaxSize);
  DecodeSettings(text);
  ReadSections(text);
  CheckStreamAgreesWithMemory(text);
  return 0;
}
