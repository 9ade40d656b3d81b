#include "exporter/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace exporter {
namespace {

utils::Error FileError(std::string_view op, const std::string& path, int error_number) {
  return utils::Error(std::string(op) + " " + path + ": " + std::strerror(error_number));
}

// What a file of `mode` is, when it is a FIFO or a device: opening a FIFO waits for a writer,
// and a device may never end or may change by being read. A directory opens and fails at its
// first read, a socket fails to open: both at once, as they did.
std::optional<std::string_view> Unreadable(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return std::nullopt;
}

utils::Error NotRegular(const std::string& path, std::string_view kind) {
  return utils::Error("open " + path + ": not a regular file (" + std::string(kind) + ")");
}

}  // namespace

utils::Result<ConfigFile> ConfigFile::Open(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (std::optional<std::string_view> kind = Unreadable(st.st_mode))
      return NotRegular(path, *kind);
  }
  int fd;
  do {
    // Not blocking: a FIFO put in the file's place since is then refused below, not waited on.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileError("open", path, errno);
  if (::fstat(fd, &st) == 0) {
    if (std::optional<std::string_view> kind = Unreadable(st.st_mode)) {
      ::close(fd);
      return NotRegular(path, *kind);
    }
  }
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
