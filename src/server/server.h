#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "exporter/config.h"
#include "exporter/engine_config.h"
#include "exporter/engines_section.h"
#include "exporter/server_limits.h"
#include "pkg/utils/event.h"
#include "pkg/utils/result.h"
#include "platform/http/message.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/prom/registry.h"
#include "server/command_line.h"
#include "server/request.h"

namespace server {

// The one exporter server record.
class Server {
 public:
  Server(std::string name, std::string version, std::shared_ptr<prom::Registry> prom_registry,
         std::shared_ptr<utils::Event> exit_signal);

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  // The `engine` section's collector keys and the HTTP server's limits, read with CommonConfig;
  // read-only once serving starts.
  exporter::EngineConfig EngineSettings;
  exporter::ServerLimits Limits;
  // The `engines` list, read after the engine section, whose keys its entries inherit; empty
  // without one (the engine DOCKER_HOST names is watched). Read-only once serving starts.
  std::vector<exporter::EngineEntry> Engines;
  std::shared_ptr<prom::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  std::shared_ptr<utils::Event> ExitSignal;
  config::Settings ExporterConfig;
  std::unique_ptr<http::Server> server;

  // The set-up steps after the parse of the command line, which gave `options`.
  utils::Error SetUp(const CommandLine& options);
  utils::Error Run();
  void Stop();
  void Exit();
  void PrintVersion();

  // The serve task's failure, handed to the start routine.
  void SetError(utils::Error error);
  utils::Error GetError() const;

  void Use(std::vector<HandlerFunc> steps);
  void ServeHTTP(http::Response& response, const http::Request& request);
  void healthzHandler(http::Response& response, const http::Request& request);

  // Set-up steps, in the order SetUp runs them.
  // Reads the configuration file at `path` into CommonConfig and EngineSettings (with its
  // containers section). Every problem with the file is logged and leaves the defaults in place:
  // set-up always goes on.
  void loadConfig(const std::string& path);
  // Reads the `engine` section of the file's `text` into EngineSettings and Limits; part of
  // loadConfig.
  void loadEngineConfig(std::string_view text);
  // Reads the `containers` section of the file's `text` into EngineSettings; part of
  // loadConfig.
  void loadContainersConfig(std::string_view text);
  // Reads the `engines` list of the file's `text` into Engines; part of loadConfig, after the
  // engine and containers sections.
  void loadEnginesConfig(std::string_view text);
  utils::Error setupLog();
  utils::Error setupHttpServer(const RateLimitOptions& rate_limit);
  // The descriptors the collector's cgroup sources may keep open; part of setupHttpServer.
  size_t keptDescriptors() const;
  // The four routes; part of setupHttpServer, which has checked the metrics path.
  utils::Result<http::Router> buildRoutes();
  // Reads the exporter settings from the file at `config_path` into ExporterConfig, then lets
  // `scrape_uri`, when given, override the file's. Nothing reads them afterwards; the step stays
  // for what it logs about the file.
  void readSettings(const std::string& config_path, const std::string& scrape_uri);

 private:
  mutable std::mutex error_mu_;  // guards error_: serve task writes, start routine reads
  utils::Error error_;
  std::once_flag callback_;  // Exit acts once
};

}  // namespace server
