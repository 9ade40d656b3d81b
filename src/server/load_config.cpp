// The first reading of the configuration file: listen address, port, metrics path and logging
// settings, over the built-in defaults. Runs before the log file is open, so its lines go to
// the console.
#include "exporter/config_decode.h"
#include "exporter/config_file.h"
#include "exporter/containers_section.h"
#include "exporter/engine_section.h"
#include "exporter/engines_section.h"
#include "exporter/unpack.h"
#include "pkg/logger/logger.h"
#include "server/server.h"

namespace server {

void Server::loadConfig(const std::string& path) {
  utils::Result<std::string> text = exporter::ReadConfigFile(path);
  if (!text.ok()) {
    logger::Errorf("Failed to read config file: %v", text.error());
    logger::Infof(exporter::kUseDefaultConfig);
    return;
  }
  if (utils::Error err = exporter::ParseConfig(*text, CommonConfig)) {
    logger::Errorf("Failed to parse config file: %v", err);
    logger::Infof(exporter::kUseDefaultConfig);
  } else {
    logger::Infof("Loaded config file from: %s", path);
    logger::Infof("CommonConfig file loaded");
  }
  loadEngineConfig(*text);
  loadContainersConfig(*text);
  loadEnginesConfig(*text);
}

void Server::loadEngineConfig(std::string_view text) {
  exporter::EngineSection section{EngineSettings, Limits};
  for (const exporter::EngineKeyProblem& problem : exporter::ReadEngineSection(text, section)) {
    logger::Errorf("Invalid value for engine key %s: %s; using %s", problem.key, problem.reason,
                   problem.default_text);
  }
  EngineSettings = section;
  Limits = section;
}

void Server::loadContainersConfig(std::string_view text) {
  for (const exporter::KeyProblem& problem :
       exporter::ReadContainersSection(text, EngineSettings.Containers)) {
    if (problem.default_text.empty()) {
      logger::Errorf("Invalid value for containers key %s: %s; left out", problem.key,
                     problem.reason);
    } else {
      logger::Errorf("Invalid value for containers key %s: %s; using %s", problem.key,
                     problem.reason, problem.default_text);
    }
  }
}

void Server::loadEnginesConfig(std::string_view text) {
  exporter::EnginesReading reading = exporter::ReadEnginesSection(text, EngineSettings);
  for (const exporter::KeyProblem& problem : reading.problems) {
    if (problem.default_text.empty()) {
      logger::Errorf("Invalid engines entry %s: %s; left out", problem.key, problem.reason);
    } else {
      logger::Errorf("Invalid value for engines key %s: %s; using %s", problem.key, problem.reason,
                     problem.default_text);
    }
  }
  Engines = std::move(reading.entries);
}

}  // namespace server
