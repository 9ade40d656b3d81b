// The second reading of the configuration file, against real files, with its log lines.
#include "exporter/unpack.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "exporter/config_file.h"
#include "pkg/logger/logger.h"
#include "support/process.h"

namespace exporter {
namespace {

using testing_support::TempDir;

class ExporterUnpack : public testing::Test {
 protected:
  void SetUp() override {
    logger::InitDefaultLog();
    logger::Init(nullptr, "debug");
  }
  void TearDown() override { logger::InitDefaultLog(); }

  // Runs Unpack on `path` with the console log captured.
  utils::Error Run(const std::string& path) {
    testing::internal::CaptureStderr();
    utils::Error err = Unpack(path, settings_);
    log_ = testing::internal::GetCapturedStderr();
    return err;
  }

  // Makes a Unix socket file: its status can be read, but it cannot be opened.
  std::string SocketFile() {
    std::string path = dir_.File("engine.sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    return path;
  }

  std::string Write(const std::string& content) {
    dir_.Write("brinewatch.yaml", content);
    return dir_.File("brinewatch.yaml");
  }

  TempDir dir_;
  config::Settings settings_{"before", true};
  std::string log_;
};

TEST_F(ExporterUnpack, MissingFileIsLoggedAndNoError) {
  std::string path = dir_.File("absent.yaml");
  EXPECT_FALSE(Run(path));
  EXPECT_EQ(settings_, (config::Settings{"before", true}));
  EXPECT_NE(log_.find(path + " file not found"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Use default config"), std::string::npos) << log_;
}

TEST_F(ExporterUnpack, FileThatCannotBeOpened) {
  std::string path = SocketFile();
  utils::Error err = Run(path);
  EXPECT_EQ(err.message(), "open " + path + ": No such device or address");
  EXPECT_NE(log_.find("Failed to open config file: open " + path), std::string::npos) << log_;
  EXPECT_EQ(settings_, (config::Settings{"before", true}));
}

TEST_F(ExporterUnpack, DirectoryFailsOnRead) {
  EXPECT_EQ(Run(dir_.path()).message(), "read " + dir_.path() + ": Is a directory");
}

TEST_F(ExporterUnpack, OutcomesByContent) {
  struct Case {
    std::string content;
    std::string error;
    config::Settings want;
  };
  const config::Settings kBefore{"before", true};
  const Case cases[] = {
      {"", "EOF", kBefore},
      {"# only comments\n\n", "EOF", kBefore},
      {"scrape_uri: tcp://127.0.0.1:2375\ninsecure: off\nport: abc\n",
       "",
       {"tcp://127.0.0.1:2375", false}},
      {"insecure: 2\nscrape_uri: x\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `2` into bool",
       {"x", true}},
      {"scrape_uri: [\n", "yaml: line 2: did not find expected node content", kBefore},
      {"scrape_uri: first\n---\nscrape_uri: second\n", "", {"first", true}},
      {"~\n", "", {}},
  };
  for (const Case& c : cases) {
    settings_ = kBefore;
    EXPECT_EQ(Run(Write(c.content)).message(), c.error) << c.content;
    EXPECT_EQ(settings_, c.want) << c.content;
  }
}

TEST(ExporterConfigFile, ReadErrorsNameOperationAndPath) {
  TempDir dir;
  utils::Result<std::string> missing = ReadConfigFile(dir.File("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir.File("nope") + ": No such file or directory");

  utils::Result<std::string> endless = ReadConfigFile("/dev/zero");
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().message(), "open /dev/zero: not a regular file (a character device)");

  // A regular file past the size bound (sparse: it costs no disk).
  const std::string large = dir.File("large.yaml");
  dir.Write("large.yaml", "");
  ASSERT_EQ(::truncate(large.c_str(), kMaxConfigFileSize + 1), 0);
  utils::Result<std::string> too_large = ReadConfigFile(large);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().message(), "read " + large + ": file larger than 16 MiB");

  dir.Write("c.yaml", "port: 1\n");
  utils::Result<std::string> text = ReadConfigFile(dir.File("c.yaml"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "port: 1\n");
}

}  // namespace
}  // namespace exporter
