// Reading the configuration file, with error texts that name the operation and the path:
// "open <path>: <reason>", "read <path>: <reason>".
#pragma once

#include <cstddef>
#include <string>

#include "pkg/utils/result.h"
#include "platform/yaml/document.h"

namespace exporter {

// Reads beyond this many bytes are refused: a configuration file is small, and a file that
// keeps growing must not exhaust memory. A FIFO or a device is refused before it is
// read ("open PATH: not a regular file (a FIFO)").
inline constexpr size_t kMaxConfigFileSize = size_t{16} << 20;

// An open configuration file, read as a stream.
class ConfigFile {
 public:
  static utils::Result<ConfigFile> Open(const std::string& path);
  ConfigFile(ConfigFile&& other) noexcept;
  ConfigFile& operator=(ConfigFile&&) = delete;
  ConfigFile(const ConfigFile&) = delete;
  ~ConfigFile();

  // The file's bytes for the YAML reader; valid while this object lives.
  yaml::Source source();
  // Everything left in the file.
  utils::Result<std::string> ReadAll();

 private:
  ConfigFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  utils::Result<size_t> Read(char* buffer, size_t size);

  int fd_;
  std::string path_;
  size_t total_read_ = 0;
};

// The whole file at `path`.
utils::Result<std::string> ReadConfigFile(const std::string& path);

}  // namespace exporter
