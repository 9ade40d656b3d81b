#include "exporter/unpack.h"

#include "exporter/config_decode.h"
#include "exporter/config_file.h"
#include "pkg/logger/logger.h"
#include "pkg/utils/file_exists.h"
#include "platform/yaml/document.h"

namespace exporter {
namespace {

// The error of a stream that ends before its first document.
constexpr std::string_view kEndOfInput = "EOF";

}  // namespace

utils::Error Unpack(const std::string& path, config::Settings& settings) {
  if (!utils::FileExists(path)) {
    logger::Errorf("%s file not found", path);
    logger::Debugf(kUseDefaultConfig);
    return {};
  }
  utils::Result<ConfigFile> file = ConfigFile::Open(path);
  if (!file.ok()) {
    logger::Errorf("Failed to open config file: %v", file.error());
    return file.error();
  }
  utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(file->source());
  if (!doc.ok()) return doc.error();
  if (doc->empty()) return utils::Error(std::string(kEndOfInput));
  return yaml::DecodeDocument(*doc, settings, SettingsSchema());
}

}  // namespace exporter
