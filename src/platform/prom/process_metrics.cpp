#include "platform/prom/process_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "pkg/utils/errno_text.h"

namespace prom {

namespace {

// A /proc file of the process is a few hundred bytes; anything longer is not the file we know.
constexpr size_t kMaxProcFileBytes = 16 * 1024;

// The text of a small file, read whole; a longer file is refused.
utils::Result<std::string> ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return utils::Error(path + ": " + utils::ErrnoText(errno));
  std::string text;
  std::array<char, 4096> buffer;
  utils::Error err;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = utils::Error(path + ": " + utils::ErrnoText(errno));
    if (n <= 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxProcFileBytes) {
      err = utils::Error(path + ": longer than expected");
      break;
    }
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (err) return err;
  return text;
}

// The whitespace-separated words of `text`.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) return words;
    size_t end = text.find_first_of(" \t\n", at);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
  }
}

std::optional<uint64_t> Unsigned(std::string_view word) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

long ClockTicksPerSecond() {
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : 100;
}

// The Unix time at which a process started `start_ticks` after boot: the boot's own Unix time is
// what the real-time clock reads less the time since boot.
std::optional<double> StartTimeSeconds(const std::string& dir) {
  utils::Result<std::string> text = ReadSmallFile(dir + "/stat");
  if (!text) return std::nullopt;
  utils::Result<ProcStat> stat = ParseProcStat(*text);
  if (!stat) return std::nullopt;
  timespec now{}, since_boot{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  if (::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) return std::nullopt;
  return Seconds(now) - Seconds(since_boot) +
         static_cast<double>(stat->start_ticks) / static_cast<double>(ClockTicksPerSecond());
}

// The entries of a directory but "." and "..", or nothing when it cannot be read.
std::optional<size_t> CountEntries(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return std::nullopt;
  size_t count = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(listing);
  return count;
}

// The descriptors open in `dir` (a /proc/PID/fd), as its listing counts them. Since Linux 6.2
// the size procfs gives that directory is the number of open descriptors, which the kernel
// counts from its bitmap; listing it makes a dentry of each entry, which costs milliseconds per
// scrape once thousands are kept open (the cgroup source's kept files). A listing counts the
// descriptor that reads it, hence the one added. Older kernels give 0, other file systems their
// own sizes: both are listed.
std::optional<size_t> CountOpenFds(const std::string& dir) {
  struct statfs fs {};
  struct stat st {};
  if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC &&
      ::stat(dir.c_str(), &st) == 0 && st.st_size > 0) {
    return static_cast<size_t>(st.st_size) + 1;
  }
  return CountEntries(dir);
}

void SendSample(Sink& sink, const Desc& desc, MetricType type, double value) {
  utils::Result<ConstMetric> sample = NewConstMetric(desc, type, value, {});
  if (sample) sink.Send(std::move(*sample));
}

}  // namespace

utils::Result<ProcStat> ParseProcStat(std::string_view text) {
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return utils::Error("no command name in the stat line");
  // Fields 3 (the state) onwards; utime is field 14, stime 15, starttime 22, vsize 23, rss 24.
  std::vector<std::string_view> fields = Words(text.substr(close + 1));
  constexpr size_t kFirst = 3;
  auto field = [&](size_t number) -> std::optional<uint64_t> {
    if (number - kFirst >= fields.size()) return std::nullopt;
    return Unsigned(fields[number - kFirst]);
  };
  std::optional<uint64_t> utime = field(14), stime = field(15), start = field(22),
                          vsize = field(23), rss = field(24);
  if (!utime || !stime || !start || !vsize || !rss) {
    return utils::Error("the stat line lacks a field or holds one that is not a number");
  }
  return ProcStat{*utime, *stime, *start, *vsize, *rss};
}

std::optional<uint64_t> ParseMaxOpenFiles(std::string_view text) {
  constexpr std::string_view kName = "Max open files";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kName)) continue;
    std::vector<std::string_view> limits = Words(line.substr(kName.size()));
    if (limits.empty()) return std::nullopt;
    return Unsigned(limits.front());  // "unlimited" is no number
  }
  return std::nullopt;
}

ProcessMetrics::ProcessMetrics(std::string process_dir)
    : dir_(std::move(process_dir)),
      cpu_("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {}),
      open_fds_("process_open_fds", "Number of open file descriptors.", {}),
      max_fds_("process_max_fds", "Maximum number of open file descriptors.", {}),
      virtual_memory_("process_virtual_memory_bytes", "Virtual memory size in bytes.", {}),
      resident_memory_("process_resident_memory_bytes", "Resident memory size in bytes.", {}),
      start_time_("process_start_time_seconds",
                  "Start time of the process since unix epoch in seconds.", {}),
      start_time_seconds_(StartTimeSeconds(dir_)) {}

void ProcessMetrics::Send(Sink& sink) const {
  if (utils::Result<std::string> text = ReadSmallFile(dir_ + "/stat")) {
    if (utils::Result<ProcStat> stat = ParseProcStat(*text)) {
      static const long page_bytes = ::sysconf(_SC_PAGESIZE);
      const double ticks = static_cast<double>(ClockTicksPerSecond());
      SendSample(sink, cpu_, MetricType::kCounter,
                 static_cast<double>(stat->user_ticks + stat->system_ticks) / ticks);
      SendSample(sink, virtual_memory_, MetricType::kGauge,
                 static_cast<double>(stat->virtual_bytes));
      SendSample(sink, resident_memory_, MetricType::kGauge,
                 static_cast<double>(stat->resident_pages) * static_cast<double>(page_bytes));
    }
  }
  if (std::optional<size_t> open = CountOpenFds(dir_ + "/fd")) {
    SendSample(sink, open_fds_, MetricType::kGauge, static_cast<double>(*open));
  }
  if (utils::Result<std::string> limits = ReadSmallFile(dir_ + "/limits")) {
    if (std::optional<uint64_t> max = ParseMaxOpenFiles(*limits)) {
      SendSample(sink, max_fds_, MetricType::kGauge, static_cast<double>(*max));
    }
  }
  if (start_time_seconds_) {
    SendSample(sink, start_time_, MetricType::kGauge, *start_time_seconds_);
  }
}

}  // namespace prom
