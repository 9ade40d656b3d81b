#include "exporter/config_decode.h"

namespace exporter {

const yaml::Schema<logger::Config>& LoggerConfigSchema() {
  static const yaml::Schema<logger::Config> kSchema{
      "logger.Config",
      {
          yaml::Key("level", &logger::Config::Level),
          yaml::Key("log_path", &logger::Config::LogPath),
          yaml::Key("max_size", &logger::Config::MaxSize),
          yaml::Key("max_age", &logger::Config::MaxAge),
      }};
  return kSchema;
}

const yaml::Schema<Config>& ConfigSchema() {
  static const yaml::Schema<Config> kSchema{
      "exporter.Config",
      {
          yaml::Key("log", &Config::Logging, LoggerConfigSchema()),
          yaml::Key("address", &Config::Address),
          yaml::Key("port", &Config::Port),
          yaml::Key("metricsPath", &Config::MetricsPath),
      }};
  return kSchema;
}

const yaml::Schema<config::Settings>& SettingsSchema() {
  static const yaml::Schema<config::Settings> kSchema{
      "config.Settings",
      {
          yaml::Key("scrape_uri", &config::Settings::ScrapeUri),
          yaml::Key("insecure", &config::Settings::Insecure),
      }};
  return kSchema;
}

utils::Error ParseConfig(std::string_view text, Config& config) {
  utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(text);
  if (!doc.ok()) return doc.error();
  return yaml::DecodeDocument(*doc, config, ConfigSchema());
}

}  // namespace exporter
