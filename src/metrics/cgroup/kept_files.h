// Descriptors of a container's counter files kept open from one pass to the next: the kernel
// answers a read from offset 0 of a cgroup or /proc file with its current values, so a kept
// descriptor spares the open and close of every file on every pass, which were most of the
// cost of reading a container. What is held is bounded twice: a container keeps at most
// kMostKeptPerContainer files, and the whole process at most what its DescriptorBudget allows
// (KeptDescriptorsMost()), past which files are opened per read as before. A container's
// descriptors close with its KeptFiles, once it is no longer listed or its process changed.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pkg/utils/mutex.h"
#include "pkg/utils/result.h"

namespace metrics::cgroup {

// A container reads about a dozen files with every group served.
inline constexpr size_t kMostKeptPerContainer = 24;

// The most descriptors kept by the whole process whatever its open-file limit.
inline constexpr size_t kMostKeptDescriptors = 16384;

// How many descriptors may be kept: the smaller of kMostKeptDescriptors and half the soft
// open-file limit, so that the other half stays for the server's connections, the engine's and
// the log's; 0 when the limit cannot be read.
size_t KeptDescriptorsMost();

// Descriptors kept at once, over every container that shares it.
class DescriptorBudget {
 public:
  explicit DescriptorBudget(size_t most) : most_(most) {}
  // True when one more may be kept; it is counted until Give().
  bool Take();
  void Give();
  size_t held() const { return held_.load(std::memory_order_relaxed); }
  size_t most() const { return most_; }

 private:
  const size_t most_;
  std::atomic<size_t> held_{0};
};

// A file opened for reading, or the error naming `path`.
utils::Result<int> OpenFile(const std::string& path);
// The whole of open file `fd` (named `path` in errors) from offset 0 into `out`; fails on a
// file longer than kMaxFileBytes.
utils::Error ReadOpenFile(int fd, const std::string& path, std::string& out);

// The budget every cgroup source of the process shares.
DescriptorBudget& ProcessDescriptorBudget();

class KeptFiles {
 public:
  explicit KeptFiles(DescriptorBudget& budget) : budget_(budget) {}
  ~KeptFiles();
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  // The whole of the file at `path` into `out`, as ReadSmallFile reads it, from the descriptor
  // kept for it when there is one. A kept descriptor that fails is closed and the file opened
  // once more before an error is reported. The kernel fails the reads of a removed cgroup's
  // files and of a gone process's, but a copy of them on another file system stays readable
  // once unlinked: with `check_linked` (a system call more) a kept file that was removed is
  // opened again as well. The reader asks it for the first file of each container's read,
  // which stands for its directories.
  utils::Error Read(const std::string& path, std::string& out, bool check_linked);

  size_t size() const;

 private:
  // Reads a file not kept, keeping its descriptor when the budgets allow.
  utils::Error OpenAndRead(const std::string& path, std::string& out) REQUIRES(mu_);
  void Drop(size_t index) REQUIRES(mu_);

  DescriptorBudget& budget_;
  mutable utils::Mutex mu_;  // passes at once read the same container
  std::vector<std::pair<std::string, int>> files_ GUARDED_BY(mu_);  // path, descriptor
};

}  // namespace metrics::cgroup
