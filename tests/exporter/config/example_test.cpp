// The configuration files the repository ships must load as they are, without errors: the
// example that the run script uses and the production file that the package installs.
#include <gtest/gtest.h>

#include <functional>

#include "exporter/config_decode.h"
#include "exporter/containers_section.h"
#include "exporter/engine_section.h"
#include "exporter/engines_section.h"
#include "support/process.h"

namespace exporter {
namespace {

struct ShippedFile {
  std::string path;                    // inside the repository
  std::function<void(Config&)> edits;  // what the file changes in the built-in defaults
  config::Settings settings;           // the settings after reading it over {"before", true}
};

TEST(ExporterConfigExample, ShippedFilesLoadWithoutErrors) {
  const std::vector<ShippedFile> files = {
      {"examples/brinewatch.yaml",
       [](Config& want) {
         want.Address = "127.0.0.1";
         want.Logging.LogPath = "var/log/brinewatch.log";
       },
       config::Settings{}},
      {"packaging/brinewatch-exporter.yaml", [](Config& want) { want.Logging.Level = "info"; },
       config::Settings{"before", true}},
  };
  for (const ShippedFile& file : files) {
    SCOPED_TRACE(file.path);
    std::string text = testing_support::ReadFile(BW_SOURCE_DIR "/" + file.path);
    ASSERT_FALSE(text.empty());

    Config config = DefaultConfig();
    ASSERT_EQ(ParseConfig(text, config).message(), "");
    Config want = DefaultConfig();
    file.edits(want);
    EXPECT_EQ(config, want);

    utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(text);
    ASSERT_TRUE(doc.ok());
    config::Settings settings{"before", true};
    EXPECT_EQ(yaml::DecodeDocument(*doc, settings, SettingsSchema()).message(), "");
    EXPECT_EQ(settings, file.settings);

    // Any engine or containers section holds only values that are taken.
    EngineSection engine;
    EXPECT_TRUE(ReadEngineSection(text, engine).empty());
    EXPECT_TRUE(ReadContainersSection(text, engine.Containers).empty());
    // The engines lists are examples in comments: the engine DOCKER_HOST names stays.
    EnginesReading engines = ReadEnginesSection(text, engine);
    EXPECT_FALSE(engines.given);
    EXPECT_TRUE(engines.problems.empty());
  }
}

}  // namespace
}  // namespace exporter
