#include "server/server.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "pkg/logger/logger.h"
#include "pkg/utils/signals.h"

namespace server {

namespace {
// How long requests in progress get once the stop begins.
constexpr std::chrono::nanoseconds kShutdownGrace{1'000'000'000};
}  // namespace

Server::Server(std::string name, std::string version, std::shared_ptr<prom::Registry> prom_registry,
               std::shared_ptr<utils::Event> exit_signal)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(exporter::DefaultConfig()),
      promReg(std::move(prom_registry)),
      ExitSignal(std::move(exit_signal)) {}

void Server::PrintVersion() { logger::Infof("%s version: %s\n", Name, Version); }

utils::Error Server::SetUp(const CommandLine& options) {
  const std::string& config_path = options.config_file.config_path;
  loadConfig(config_path);
  // A failed step is logged here and once more by the start routine that receives the error:
  // the program has always written the pair, and its tests pin it.
  if (utils::Error err = setupLog()) {
    logger::Errorf("SetUp error: %v", err);
    return err;
  }
  if (utils::Error err = setupHttpServer(options.rate_limit)) {
    logger::Errorf("SetUp error: %v", err);
    return err;
  }
  readSettings(config_path, options.scrape.scrape_uri);
  return {};
}

utils::Error Server::Run() {
  try {
    std::thread([this] {
      utils::HandleSignals([this](std::string_view signal_name) {
        logger::Infof("service received signal: %v", signal_name);
        Exit();
      });
    }).detach();
  } catch (const std::system_error& e) {
    // Under a thread limit: without a watcher no signal could stop the server, so it does not
    // start.
    return utils::Error(std::string("cannot start the signal watcher: ") + e.what());
  }
  // Both lines as the program has always printed them, misspellings and double blank included:
  // log readers match them.
  logger::Infof("%s sucessfully setup. SetUp running.", Name);
  logger::Infof("Runing  %s", Name);
  http::Server::Outcome outcome = server->ListenAndServe();
  if (outcome.closed) return {};
  logger::Errorf("ListenAndServe Error: %s\n", outcome.error);
  return outcome.error;
}

void Server::Stop() {
  logger::Infof("Stopping Server");
  logger::LogOutput("Shutting down server...");
  auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  utils::Error err = server ? server->Shutdown(deadline) : utils::Error();
  if (!err) {
    logger::Infof("Server gracefully stopped");
  } else if (std::chrono::steady_clock::now() >= deadline) {
    logger::Warnf("Server shutdown timed out");
  } else {
    logger::Errorf("Server Shutdown Error: %s", err);
  }
}

void Server::Exit() {
  std::call_once(callback_, [this] { ExitSignal->Raise(); });
}

void Server::SetError(utils::Error error) {
  std::lock_guard lock(error_mu_);
  error_ = std::move(error);
}

utils::Error Server::GetError() const {
  std::lock_guard lock(error_mu_);
  return error_;
}

}  // namespace server
