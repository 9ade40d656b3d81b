// The example configuration that the run script uses must load as it is, without errors.
#include <gtest/gtest.h>

#include "exporter/config_decode.h"
#include "support/process.h"

namespace exporter {
namespace {

TEST(ExporterConfigExample, LoadsWithoutErrorsAndListensOnLoopback) {
  std::string text = testing_support::ReadFile(BW_SOURCE_DIR "/examples/brinewatch.yaml");
  ASSERT_FALSE(text.empty());

  Config config = DefaultConfig();
  ASSERT_EQ(ParseConfig(text, config).message(), "");
  Config want = DefaultConfig();
  want.Address = "127.0.0.1";
  want.Logging.LogPath = "var/log/brinewatch.log";
  EXPECT_EQ(config, want);

  utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(text);
  ASSERT_TRUE(doc.ok());
  config::Settings settings{"before", true};
  EXPECT_EQ(yaml::DecodeDocument(*doc, settings, SettingsSchema()).message(), "");
  EXPECT_EQ(settings, config::Settings{});
}

}  // namespace
}  // namespace exporter
