#include "platform/http/reply_budget.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "pkg/utils/format.h"
#include "pkg/utils/free_memory.h"
#include "platform/http/client_limits.h"

namespace http {

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kLeastDerivedBudget = 32 * kMiB;
constexpr size_t kMostDerivedBudget = 256 * kMiB;

// The memory limit of the process's control group (version 2, as a container sees its own),
// or SIZE_MAX when there is none or it cannot be read. Read with plain system calls: a file
// stream would bring the whole of the library's stream and locale machinery into memory for
// the process's lifetime.
size_t ControlGroupLimit() {
  const int fd = ::open("/sys/fs/cgroup/memory.max", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SIZE_MAX;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return SIZE_MAX;
  std::string_view value(text, static_cast<size_t>(n));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  size_t limit = 0;
  auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), limit);
  if (value.empty() || err != std::errc() || end != value.data() + value.size()) return SIZE_MAX;
  return limit;
}

size_t PhysicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return SIZE_MAX;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

}  // namespace

size_t DerivedReplyBudget() {
  size_t memory = std::min(PhysicalMemory(), ControlGroupLimit());
  if (memory == SIZE_MAX) return kMostDerivedBudget;
  return std::clamp(memory / 16, kLeastDerivedBudget, kMostDerivedBudget);
}

ReplyBudget::ReplyBudget(size_t budget, Reporter report)
    : budget_(budget), report_(std::move(report)) {}

bool ReplyBudget::Fits(size_t bytes) const { return counted_ == 0 || counted_ + bytes <= budget_; }

bool ReplyBudget::Admit(const void* owner) {
  std::vector<Drop> drops;
  bool admitted = false;
  {
    utils::MutexLock lock(mu_);
    size_t need = last_worker_reply_;
    admitted = MakeRoom(need, drops);
    if (admitted) {
      Reply& reply = replies_[owner];
      Uncount(reply);
      reply.reserved = need;
      counted_ += need;
    }
  }
  RunDrops(drops);
  if (admitted) {
    full_.Succeed();
  } else {
    ReportFull();
  }
  return admitted;
}

bool ReplyBudget::Hold(const void* owner, size_t bytes, bool counted, Drop drop) {
  std::vector<Drop> drops;
  bool fits = false;
  {
    utils::MutexLock lock(mu_);
    Reply& reply = replies_[owner];
    Uncount(reply);
    if (counted) last_worker_reply_ = bytes;
    fits = !counted || MakeRoom(bytes, drops);
    if (fits) {
      reply.bytes = counted ? bytes : 0;
      counted_ += reply.bytes;
      reply.written = 0;
      reply.progress = Clock::now();
      reply.writing = true;
      reply.drop = std::move(drop);
    } else {
      replies_.erase(owner);
    }
  }
  RunDrops(drops);
  if (!fits) {
    ReportFull();
    utils::ReleaseFreeMemorySoon();  // the caller lets the reply go
  }
  return fits;
}

void ReplyBudget::Progress(const void* owner, size_t written) {
  utils::MutexLock lock(mu_);
  auto it = replies_.find(owner);
  if (it == replies_.end() || written <= it->second.written) return;
  it->second.written = written;
  it->second.progress = Clock::now();
}

// A reply let go may be the last user of many MiB that scraping, which hands freed memory back
// once it pauses, has long stopped asking about: the memory goes back a moment after.
void ReplyBudget::Release(const void* owner) {
  bool counted = false;
  {
    utils::MutexLock lock(mu_);
    auto it = replies_.find(owner);
    if (it == replies_.end()) return;
    counted = it->second.bytes > 0;
    Evict(it);
  }
  if (counted) utils::ReleaseFreeMemorySoon();
}

bool ReplyBudget::DropStalled(std::chrono::milliseconds stalled) {
  std::vector<Drop> drops;
  {
    utils::MutexLock lock(mu_);
    auto it = MostStalled(stalled, /*counted_only=*/false);
    if (it == replies_.end()) return false;
    drops.push_back(Evict(it));
  }
  RunDrops(drops);
  return true;
}

bool ReplyBudget::Writing() {
  utils::MutexLock lock(mu_);
  return std::any_of(replies_.begin(), replies_.end(),
                     [](const auto& entry) { return entry.second.writing; });
}

bool ReplyBudget::MakeRoom(size_t bytes, std::vector<Drop>& drops) {
  while (!Fits(bytes)) {
    auto it = MostStalled(kReplyStallAtBudget, /*counted_only=*/true);
    if (it == replies_.end()) return false;
    drops.push_back(Evict(it));
  }
  return true;
}

// Among the replies whose client has taken nothing for `stalled`, the one that has written
// least goes first, and of those the one that has waited longest: a client that reads slowly
// but steadily keeps its reply over one that stopped reading.
std::map<const void*, ReplyBudget::Reply>::iterator ReplyBudget::MostStalled(
    std::chrono::milliseconds stalled, bool counted_only) {
  const Clock::time_point before = Clock::now() - stalled;
  auto best = replies_.end();
  for (auto it = replies_.begin(); it != replies_.end(); ++it) {
    const Reply& reply = it->second;
    if (!reply.writing || reply.progress > before || (counted_only && reply.bytes == 0)) continue;
    if (best == replies_.end() || reply.written < best->second.written ||
        (reply.written == best->second.written && reply.progress < best->second.progress)) {
      best = it;
    }
  }
  return best;
}

ReplyBudget::Drop ReplyBudget::Evict(std::map<const void*, Reply>::iterator it) {
  Uncount(it->second);
  Drop drop = std::move(it->second.drop);
  replies_.erase(it);
  return drop;
}

void ReplyBudget::Uncount(Reply& reply) {
  counted_ -= reply.bytes + reply.reserved;
  reply.bytes = 0;
  reply.reserved = 0;
}

void ReplyBudget::RunDrops(std::vector<Drop>& drops) {
  for (Drop& drop : drops) {
    if (drop) drop();
  }
  drops.clear();
}

void ReplyBudget::ReportFull() {
  if (!full_.Fail() || !report_) return;
  report_(Severity::kWarn,
          utils::Sprintf("replies waiting for clients fill their budget of %d bytes: answering "
                         "503 to scrapes until clients take them",
                         budget_));
}

}  // namespace http
