#include "exporter/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace exporter {
namespace {

utils::Error FileError(std::string_view op, const std::string& path, int error_number) {
  return utils::Error(std::string(op) + " " + path + ": " + std::strerror(error_number));
}

}  // namespace

utils::Result<ConfigFile> ConfigFile::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileError("open", path, errno);
  return ConfigFile(fd, path);
}

ConfigFile::ConfigFile(ConfigFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      total_read_(other.total_read_) {}

ConfigFile::~ConfigFile() {
  if (fd_ >= 0) ::close(fd_);
}

utils::Result<size_t> ConfigFile::Read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      total_read_ += static_cast<size_t>(n);
      if (total_read_ > kMaxConfigFileSize) {
        return utils::Error("read " + path_ + ": file larger than 16 MiB");
      }
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) return FileError("read", path_, errno);
  }
}

yaml::Source ConfigFile::source() {
  return [this](char* buffer, size_t size) { return Read(buffer, size); };
}

utils::Result<std::string> ConfigFile::ReadAll() {
  std::string text;
  char buffer[16384];
  for (;;) {
    utils::Result<size_t> n = Read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

utils::Result<std::string> ReadConfigFile(const std::string& path) {
  utils::Result<ConfigFile> file = ConfigFile::Open(path);
  if (!file.ok()) return file.error();
  return file->ReadAll();
}

}  // namespace exporter
