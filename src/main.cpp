// Process entry of brinewatch.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "exporter/engines_section.h"
#include "exporter/registry.h"
#include "metrics/container_collector.h"
#include "metrics/engine_set.h"
#include "metrics/program_metrics.h"
#include "pkg/logger/logger.h"
#include "pkg/utils/free_memory.h"
#include "pkg/utils/signals.h"
#include "pkg/utils/until_exit.h"
#include "server/command_line.h"
#include "server/server.h"

#ifndef BRINEWATCH_VERSION
#define BRINEWATCH_VERSION ""
#endif
#ifndef BRINEWATCH_DEFAULT_VERSION
#error "the build defines BRINEWATCH_DEFAULT_VERSION from the project version"
#endif
#ifndef BRINEWATCH_REVISION
#define BRINEWATCH_REVISION "unknown"
#endif

namespace {

constexpr char kName[] = "brinewatch";
constexpr char kDefaultVersion[] = BRINEWATCH_DEFAULT_VERSION;

// Ends the process with `status` at once, after writing the text of `err`, if any, and a line feed
// to standard error.
[[noreturn]] void EndProcess(int status, const utils::Error& err) {
  if (err) {
    std::string line = err.message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Requests still in progress after the stop are not waited for.
  std::_Exit(status);
}

// Program initialisation, before the entry runs: the collector registry is created, then the
// container collector is created and registered there, as the one engine of the engines the
// exporter watches until the configuration file lists others. Gives them, for the start
// routine to configure once set-up has read the engine section and the list.
std::shared_ptr<metrics::EngineSet> InitProgram() {
  std::shared_ptr<exporter::Registry> registry = exporter::GlobalRegistry();
  auto engines = std::make_shared<metrics::EngineSet>(metrics::NewContainerCollectorOrExit());
  registry->Register(engines);
  return engines;
}

// Gives the engines their settings, and names those watched when the file lists them.
void ConfigureEngines(metrics::EngineSet& engines, const server::Server& server) {
  std::vector<metrics::EngineProblem> left_out =
      engines.Configure(server.EngineSettings, server.Limits.MaxConcurrentScrapes,
                        exporter::EngineTargets(server.Engines));
  for (const metrics::EngineProblem& problem : left_out) {
    logger::Errorf("Invalid engines entry %s: %v; left out", problem.name, problem.error);
  }
  if (!server.Engines.empty())
    logger::Infof(exporter::WatchedEnginesLine(server.Engines, left_out));
}

// A fresh metrics registry of its own, not the library's process-wide one, serving the global
// collector registry.
std::shared_ptr<prom::Registry> NewMetricsRegistry() {
  auto prom_registry = std::make_shared<prom::Registry>();
  if (utils::Error err = exporter::RegisterPrometheus(*prom_registry)) {
    EndProcess(exporter::kRegisterPrometheusExitStatus, err);
  }
  return prom_registry;
}

// The start routine: builds the server, parses `args` (the program path first), runs set-up,
// serves until the exit event, stops.
utils::Error Run(const std::string& name, std::string version, std::vector<std::string> args,
                 metrics::EngineSet& engines) {
  logger::InitDefaultLog();
  if (version.empty()) version = kDefaultVersion;
  std::shared_ptr<prom::Registry> prom_registry = NewMetricsRegistry();
  auto exit_signal = std::make_shared<utils::Event>();
  // Lives until the process ends: requests still running after the stop may use it.
  auto* server = utils::NewUntilExit<server::Server>(name, version, prom_registry, exit_signal);
  server->PrintVersion();
  // A help request or a command-line error ends the process here.
  const server::CommandLine options = server::ParseCommandLine(std::move(args));
  if (utils::Error err = server->SetUp(options)) {
    // The second "SetUp error" line for the same error (SetUp logged the first): kept as the
    // program has always printed it.
    logger::Errorf("SetUp error: %v", err);
    return err;
  }
  ConfigureEngines(engines, *server);
  // The process's own families go with the pass's: both are the exporter's self metrics.
  if (server->EngineSettings.SelfMetrics) {
    exporter::GlobalRegistry()->Register(std::make_shared<metrics::ProgramMetrics>(
        metrics::BuildInfo{version, BRINEWATCH_REVISION}));
  }
  // Started here, not by the first scrape, so that a scrape never has to start a thread.
  if (!utils::StartFreeMemoryRelease()) {
    logger::Warnf("cannot start the thread that hands freed memory back to the system");
  }
  try {
    std::thread([server] {
      if (utils::Error err = server->Run()) {
        logger::Errorf("Run error: %v", err);
        server->SetError(err);
      }
      server->Exit();
    }).detach();
  } catch (const std::system_error& e) {
    return utils::Error(std::string("cannot start the thread that serves: ") + e.what());
  }
  exit_signal->Wait();
  server->Stop();
  logger::Infof("Exit exporter server completed");
  return server->GetError();
}

}  // namespace

int main(int argc, char** argv) {
  // Until the watcher is armed, SIGINT and SIGTERM end the process, even when the parent left
  // them ignored or blocked.
  utils::RestoreDefaultSignals();
  // A peer or a pipe that goes away must cost the write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Scrapes run on threads of their own and make megabyte buffers: bound the arenas, and let
  // large buffers go back to the system when freed.
  utils::TuneAllocator();
  std::shared_ptr<metrics::EngineSet> engines = InitProgram();
  utils::Error err =
      Run(kName, BRINEWATCH_VERSION, std::vector<std::string>(argv, argv + argc), *engines);
  EndProcess(err ? 1 : 0, err);
}
