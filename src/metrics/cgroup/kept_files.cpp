#include "metrics/cgroup/kept_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "metrics/cgroup/reader.h"
#include "pkg/utils/errno_text.h"

namespace metrics::cgroup {

size_t KeptDescriptorsMost() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostKeptDescriptors;
  return std::min<size_t>(limit.rlim_cur / 2, kMostKeptDescriptors);
}

bool DescriptorBudget::Take() {
  size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (held >= most_) return false;
  } while (!held_.compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
  return true;
}

void DescriptorBudget::Give() { held_.fetch_sub(1, std::memory_order_relaxed); }

DescriptorBudget& ProcessDescriptorBudget() {
  static DescriptorBudget budget(KeptDescriptorsMost());
  return budget;
}

utils::Result<int> OpenFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return utils::Error("open " + path + ": " + utils::ErrnoText(errno));
  return fd;
}

utils::Error ReadOpenFile(int fd, const std::string& path, std::string& out) {
  out.clear();
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return utils::Error("read " + path + ": " + utils::ErrnoText(errno));
    if (n == 0) return {};
    if (out.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      return utils::Error("read " + path + ": longer than " + std::to_string(kMaxFileBytes) +
                          " bytes");
    }
    out.append(chunk, static_cast<size_t>(n));
    // The kernel's files answer a read with all they hold up to its size: a shorter answer
    // is the whole file, which spares the read that would find its end.
    if (static_cast<size_t>(n) < sizeof chunk) return {};
  }
}

namespace {

// True when the file open at `fd` has been unlinked: the kernel's files of a removed cgroup
// fail their reads, but a copy of them on another file system stays readable.
bool Unlinked(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

}  // namespace

KeptFiles::~KeptFiles() {
  utils::MutexLock lock(mu_);
  for (const auto& [path, fd] : files_) {
    ::close(fd);
    budget_.Give();
  }
}

size_t KeptFiles::size() const {
  utils::MutexLock lock(mu_);
  return files_.size();
}

void KeptFiles::Drop(size_t index) {
  ::close(files_[index].second);
  budget_.Give();
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
}

utils::Error KeptFiles::Read(const std::string& path, std::string& out, bool check_linked) {
  utils::MutexLock lock(mu_);
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].first != path) continue;
    const int fd = files_[i].second;
    if (!ReadOpenFile(fd, path, out) && !(check_linked && Unlinked(fd))) return {};
    Drop(i);
    break;
  }
  return OpenAndRead(path, out);
}

utils::Error KeptFiles::OpenAndRead(const std::string& path, std::string& out) {
  out.clear();
  utils::Result<int> fd = OpenFile(path);
  if (!fd) return fd.error();
  utils::Error err = ReadOpenFile(*fd, path, out);
  if (!err && files_.size() < kMostKeptPerContainer && budget_.Take()) {
    files_.emplace_back(path, *fd);
  } else {
    ::close(*fd);
  }
  return err;
}

}  // namespace metrics::cgroup
