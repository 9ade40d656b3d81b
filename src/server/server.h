#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "exporter/config.h"
#include "exporter/engine_config.h"
#include "pkg/utils/event.h"
#include "pkg/utils/result.h"
#include "platform/http/message.h"
#include "platform/http/server.h"
#include "platform/prom/registry.h"

namespace server {

struct Request;

// A middleware step of the metrics endpoint. A step that refuses the request sets Error and
// answers the request itself (as a rule through Fail).
using HandlerFunc = std::function<void(Request&)>;

// One request to the metrics endpoint, passed through the middleware steps.
struct Request {
  const http::Request& Request;
  http::Response& ResponseWriter;
  utils::Error Error;
  std::vector<HandlerFunc> handlers;

  // Answers with `code`, Content-Type "text/html" and the text of Error as the whole body.
  void Fail(unsigned code);
};

// The one exporter server record.
class Server {
 public:
  Server(std::string name, std::string version, std::shared_ptr<prom::Registry> prom_registry,
         std::shared_ptr<utils::Event> exit_signal);

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  // The `engine` section, read with CommonConfig; read-only once serving starts.
  exporter::EngineConfig EngineSettings;
  std::shared_ptr<prom::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  std::shared_ptr<utils::Event> ExitSignal;
  config::Settings ExporterConfig;
  std::unique_ptr<http::Server> server;

  utils::Error SetUp();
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
  void parse();
  utils::Error loadConfig();
  // Reads the `engine` section of the file's `text` into EngineSettings; part of loadConfig.
  void loadEngineConfig(std::string_view text);
  utils::Error setupLog();
  utils::Error setupHttpServer();
  // Reads the exporter settings, then lets the command-line scrape URI override them.
  void readSettings();

 private:
  mutable std::mutex error_mu_;  // guards error_: serve task writes, start routine reads
  utils::Error error_;
  std::once_flag callback_;  // Exit acts once
};

}  // namespace server
