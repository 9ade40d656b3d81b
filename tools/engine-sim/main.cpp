// brinewatch-engine-sim: serves synthetic containers over the Docker Engine API until SIGINT
// or SIGTERM, so the exporter can be tried on a machine without a container engine.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/utils/format.h"
#include "tools/engine-sim/churn.h"
#include "tools/engine-sim/containers.h"
#include "tools/engine-sim/simulator.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: brinewatch-engine-sim (--socket PATH | --listen HOST:PORT) [options]\n"
    "  --socket PATH          listen on a Unix socket at PATH\n"
    "  --listen HOST:PORT     listen on TCP (port 0 picks a free port)\n"
    "  --containers N         running containers (default 3)\n"
    "  --api-version V        API version announced; newer path versions get 400 (default 1.41)\n"
    "  --min-api-version V    oldest path version accepted (default 1.12)\n"
    "  --interfaces N         network interfaces per container (default 1)\n"
    "  --name-bytes N         pad container names with x to N bytes (default 0: no padding)\n"
    "  --interface-name-bytes N  pad interface names with x to N bytes (default 0)\n"
    "  --hostile KIND         answer with a hostile reply: endless-list, endless-stats (endless\n"
    "                         chunked bodies), length-list, length-stats (a Content-Length just\n"
    "                         under 256 MiB, 64 KiB sent, then silence), big-stats (a 500 MB\n"
    "                         body); on stats, replies whose framing never ends:\n"
    "                         endless-chunk-line (a chunk extension), endless-chunk-zeros (a\n"
    "                         chunk size of zeros), endless-trailer (trailer fields);\n"
    "                         stray-stats (each stats answer sent again 300 ms later, unasked);\n"
    "                         on the list: surrogate-name (a lone \\ud800 escape in the name\n"
    "                         of sim-1), duplicate-id (the second container listed with the\n"
    "                         first one's id and name)\n"
    "  --podman               answer like podman 4.3 instead of Docker 20.10\n"
    "  --stats-delay MS       wait MS milliseconds before every stats answer (default 0)\n"
    "  --churn MS             every MS milliseconds replace the containers by a new set of\n"
    "                         N/2 to N, of which one answers slowly, one fails, one sends a\n"
    "                         broken body and one vanishes (default 0: off)\n"
    "  --cgroup N             1 or 2: Docker's stats shape on a cgroup v1 or v2 host (default 1)\n"
    "  --cpu-percent P        every container uses P % of one CPU (default: 1-10 %, varying)\n"
    "Prints DOCKER_HOST=<address> once listening; stops on SIGINT or SIGTERM.\n";

struct CommandLine {
  std::string socket_path;
  std::string listen_host;  // empty unless --listen was given
  int listen_port = 0;
  enginesim::Options options;
  std::chrono::milliseconds churn{0};
  std::vector<std::pair<enginesim::Route, enginesim::Fault>> faults;
  bool duplicate_id = false;
};

// The fault of a --hostile KIND, on its route.
std::optional<std::pair<enginesim::Route, enginesim::Fault>> HostileFault(std::string_view kind) {
  using enginesim::Fault;
  using enginesim::Route;
  constexpr std::uint64_t kJustUnder256MiB = (std::uint64_t{256} << 20) - 1;
  constexpr std::uint64_t kSentOfLongBody = 64 * 1024;
  if (kind == "endless-list") return std::pair{Route::kList, Fault::EndlessChunkedBody()};
  if (kind == "endless-stats") return std::pair{Route::kStats, Fault::EndlessChunkedBody()};
  if (kind == "length-list" || kind == "length-stats") {
    // Silence after the bytes sent: the exporter's request ends by its time limit.
    Fault f = Fault::LongBody(kJustUnder256MiB, kSentOfLongBody);
    f.hold_after_flood = true;
    return std::pair{kind == "length-list" ? Route::kList : Route::kStats, std::move(f)};
  }
  if (kind == "big-stats")
    return std::pair{Route::kStats, Fault::LongBody(500'000'000, 500'000'000)};
  if (kind == "endless-chunk-line")
    return std::pair{Route::kStats, Fault::EndlessFraming("1;", "e")};
  if (kind == "endless-chunk-zeros")
    return std::pair{Route::kStats, Fault::EndlessFraming("", "0")};
  if (kind == "endless-trailer") {
    return std::pair{Route::kStats, Fault::EndlessFraming("1\r\n{\r\n0\r\n", "X-Trailer: e\r\n")};
  }
  if (kind == "stray-stats") {
    return std::pair{Route::kStats, Fault::StrayReply(std::chrono::milliseconds(300))};
  }
  if (kind == "surrogate-name")
    return std::pair{Route::kList, Fault::Rewrite("\"/sim-1\"", "\"/sim-1\\ud800\"")};
  return std::nullopt;
}

// The list fault of --hostile duplicate-id, which needs the ids of the running containers.
std::optional<enginesim::Fault> DuplicateIdFault(const enginesim::Simulator& simulator) {
  std::vector<enginesim::Container> containers = simulator.Containers();
  if (containers.size() < 2) return std::nullopt;
  // The whole entry again: the same ID and the same name, as a list that repeats an entry.
  return enginesim::Fault::Rewrite(containers[1].id, containers[0].id)
      .AndRewrite(utils::Sprintf("\"%s\"", containers[1].name),
                  utils::Sprintf("\"%s\"", containers[0].name));
}

std::optional<int> ParseInt(std::string_view text, int min, int max) {
  int value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// A share of one CPU from 0 to 100 times the simulated CPU count.
std::optional<double> ParsePercent(std::string_view text) {
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !(value >= 0) ||
      value > 100.0 * enginesim::kCpus) {
    return std::nullopt;
  }
  return value;
}

// Applies one "--name value" option; gives an error text or "".
std::string ApplyOption(CommandLine& cl, std::string_view name, std::string_view value) {
  const auto number = [&](int min, int max, auto&& store) -> std::string {
    std::optional<int> n = ParseInt(value, min, max);
    if (!n) return utils::Sprintf("invalid value %q for --%s", value, name);
    store(*n);
    return "";
  };
  if (name == "socket") {
    cl.socket_path = value;
  } else if (name == "listen") {
    const std::size_t colon = value.rfind(':');
    std::optional<int> port;
    if (colon != std::string_view::npos && colon > 0)
      port = ParseInt(value.substr(colon + 1), 0, 65535);
    if (!port) return utils::Sprintf("invalid --listen address %q: want HOST:PORT", value);
    cl.listen_host = value.substr(0, colon);
    cl.listen_port = *port;
  } else if (name == "api-version") {
    cl.options.api_version = value;
  } else if (name == "min-api-version") {
    cl.options.min_api_version = value;
  } else if (name == "containers") {
    return number(0, 1'000'000, [&](int n) { cl.options.containers = n; });
  } else if (name == "interfaces") {
    return number(0, 1'000'000, [&](int n) { cl.options.interfaces = n; });
  } else if (name == "interface-name-bytes") {
    return number(0, 1 << 20,
                  [&](int n) { cl.options.interface_name_bytes = static_cast<std::size_t>(n); });
  } else if (name == "name-bytes") {
    return number(0, 1 << 30, [&](int n) { cl.options.name_bytes = static_cast<std::size_t>(n); });
  } else if (name == "hostile" && value == "duplicate-id") {
    cl.duplicate_id = true;
  } else if (name == "hostile") {
    std::optional<std::pair<enginesim::Route, enginesim::Fault>> fault = HostileFault(value);
    if (!fault) return utils::Sprintf("invalid value %q for --%s", value, name);
    cl.faults.push_back(std::move(*fault));
  } else if (name == "churn") {
    return number(0, 3'600'000, [&](int n) { cl.churn = std::chrono::milliseconds(n); });
  } else if (name == "cgroup") {
    return number(1, 2, [&](int n) { cl.options.cgroup = n; });
  } else if (name == "cpu-percent") {
    std::optional<double> percent = ParsePercent(value);
    if (!percent) return utils::Sprintf("invalid value %q for --%s", value, name);
    cl.options.cpu_percent = *percent;
  } else if (name == "stats-delay") {
    return number(0, 3'600'000,
                  [&](int n) { cl.options.stats_delay = std::chrono::milliseconds(n); });
  } else {
    return utils::Sprintf("unknown option --%s", name);
  }
  return "";
}

// Gives the command line, or an error text ("" after --help).
std::optional<CommandLine> Parse(int argc, char** argv, std::string& error) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return std::nullopt;
    if (!arg.starts_with("--")) {
      error = utils::Sprintf("unexpected argument %q", arg);
      return std::nullopt;
    }
    arg.remove_prefix(2);
    if (arg == "podman") {
      cl.options.podman_style = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view value;
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = utils::Sprintf("option --%s needs a value", name);
      return std::nullopt;
    }
    error = ApplyOption(cl, name, value);
    if (!error.empty()) return std::nullopt;
  }
  if (cl.socket_path.empty() == cl.listen_host.empty()) {
    error = "give exactly one of --socket and --listen";
    return std::nullopt;
  }
  return cl;
}

utils::Result<std::unique_ptr<enginesim::Simulator>> Start(const CommandLine& cl) {
  if (!cl.socket_path.empty()) return enginesim::Simulator::StartUnix(cl.socket_path, cl.options);
  return enginesim::Simulator::StartTcp(cl.listen_host, cl.options, cl.listen_port);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<CommandLine> cl = Parse(argc, argv, error);
  if (!cl) {
    if (error.empty()) {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    std::fprintf(stderr, "brinewatch-engine-sim: %s\n%s", error.c_str(), kUsage.data());
    return 2;
  }
  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto simulator = Start(*cl);
  if (!simulator) {
    std::fprintf(stderr, "brinewatch-engine-sim: %s\n", simulator.error().message().c_str());
    return 1;
  }
  std::optional<enginesim::Churn> churn;
  if (cl->churn.count() > 0) {
    churn.emplace(**simulator, enginesim::ChurnOptions{.period = cl->churn,
                                                       .max_containers = cl->options.containers});
  }
  for (auto& [route, fault] : cl->faults) (*simulator)->SetFault(route, std::move(fault));
  if (cl->duplicate_id) {
    if (std::optional<enginesim::Fault> fault = DuplicateIdFault(**simulator)) {
      (*simulator)->SetFault(enginesim::Route::kList, std::move(*fault));
    }
  }
  std::printf("DOCKER_HOST=%s\n", (*simulator)->DockerHost().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  churn.reset();
  (*simulator)->Stop();
  return 0;
}
