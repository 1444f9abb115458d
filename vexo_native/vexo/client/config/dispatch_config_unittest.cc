/*
 * Tests DispatchConfig through its process-wide instance, against a temporary directory and a fake
 * wall clock that a test moves by assigning now_. The instance outlives each test, so the fixture
 * resets it when it is built and again when it is destroyed, and it puts the signal environment
 * back to normal. Restart acts like a new process: it resets the instance, then restores the
 * directory and the clock. After that, every getter has to fall back to the cache file.
 */
#include "vexo_native/vexo/client/config/dispatch_config.h"

#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"

namespace vexo {
namespace client {
namespace config_manager {
namespace {

using vexo::client::signal::SetEnvironment;

// One day in microseconds (86,400 s × 1,000,000), the validity that saveConfigFile stamps.
constexpr int64_t kDayMicros = 86400000000LL;
constexpr int64_t kStart = 1700000000000000LL;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DispatchConfigTest : public ::testing::Test {
 protected:
  DispatchConfigTest() : config_(DispatchConfig::instance()) {
    config_.ResetForTesting();
    config_.setConfigDir(dir_.path());
    // The lambda reads now_ at each call, so assigning now_ later moves the clock without
    // installing a new one.
    config_.SetWallClockForTesting([this] { return now_; });
    SetEnvironment(vexo::client::signal::kEnvironmentNormal);
  }
  ~DispatchConfigTest() override {
    config_.ResetForTesting();
    SetEnvironment(vexo::client::signal::kEnvironmentNormal);
  }
  // A fresh process: nothing in memory, the same directory and clock.
  void Restart() {
    config_.ResetForTesting();
    config_.setConfigDir(dir_.path());
    config_.SetWallClockForTesting([this] { return now_; });
  }

  test::TempDir dir_;
  int64_t now_ = kStart;
  // A reference to the singleton, so every test shares one object, which is why it is reset before
  // and after each test.
  DispatchConfig& config_;
};

TEST_F(DispatchConfigTest, SavedAnswerIsServedAndWrittenWithItsStamp) {
  nlohmann::json answer = {{"cityCode", "0755"}, {"extranetIp", "198.51.100.7"},
                           {"protocol", "https"}, {"domain", "edge.example:8443"},
                           {"other", 1}};
  config_.saveConfigFile(answer);
  EXPECT_EQ(config_.getAccessUrl(), "https://edge.example:8443");
  EXPECT_EQ(config_.getCityCode(), "0755");
  EXPECT_EQ(config_.getExtranetIp(), "198.51.100.7");

  std::string path = dir_.path() + "/dispatch_config_normal.json";
  EXPECT_EQ(config_.getConfigFilePath(), path);
  nlohmann::json file = nlohmann::json::parse(ReadFile(path));
  EXPECT_EQ(file["dispatch"], answer);
  // The stamp is the save time plus one day, and the whole answer is kept under "dispatch",
  // including the unknown "other" key.
  EXPECT_EQ(file["upTodate"].get<int64_t>(), kStart + kDayMicros);
  EXPECT_EQ(ReadFile(path), file.dump()) << "written compact";
}

TEST_F(DispatchConfigTest, CacheFileIsValidForExactly24Hours) {
  config_.saveConfigFile({{"cityCode", "10"}, {"protocol", "https"}, {"domain", "d"}});
  struct Case {
    int64_t now;
    bool valid;
  } cases[] = {
      {kStart + kDayMicros - 1, true},
      {kStart + kDayMicros, false},  // the stamp is not later than now
      {kStart + kDayMicros + 1, false},
  };
  for (const Case& c : cases) {
    // Restart empties memory, so each getter reads the file and applies it only while the stamp is
    // later than now. One microsecond before the day ends the value is served; at the exact end it
    // is not.
    Restart();
    now_ = c.now;
    EXPECT_EQ(config_.getAccessUrl(), c.valid ? "https://d" : "") << c.now - kStart;
    EXPECT_EQ(config_.getCityCode(), c.valid ? "10" : "");
  }
}

TEST_F(DispatchConfigTest, EachEnvironmentHasItsOwnFile) {
  config_.saveConfigFile({{"protocol", "https"}, {"domain", "normal.example"}});
  SetEnvironment(vexo::client::signal::kEnvironmentGray);
  Restart();
  EXPECT_EQ(config_.getConfigFilePath(), dir_.path() + "/dispatch_config_gray.json");
  EXPECT_EQ(config_.getAccessUrl(), "") << "the normal file is never read under gray";
  config_.saveConfigFile({{"protocol", "https"}, {"domain", "gray.example"}});
  // Switching back finds the normal file as it was first saved, because the gray save wrote only
  // the gray file.
  SetEnvironment(vexo::client::signal::kEnvironmentNormal);
  Restart();
  EXPECT_EQ(config_.getAccessUrl(), "https://normal.example");
}

TEST_F(DispatchConfigTest, PartialAndMalformedAnswers) {
  config_.saveConfigFile({{"cityCode", "1"}, {"extranetIp", "192.0.2.1"}});
  // Only "protocol": the URL is "https://", city and address stay.
  config_.saveConfigFile({{"protocol", "https"}});
  // A missing domain leaves the URL as the protocol plus "://", and keys absent from the answer
  // leave the city and address as they were.
  EXPECT_EQ(config_.getAccessUrl(), "https://");
  EXPECT_EQ(config_.getCityCode(), "1");
  EXPECT_EQ(config_.getExtranetIp(), "192.0.2.1");

  // A non-object answer is written but rejected when read back.
  config_.saveConfigFile(nlohmann::json("not an object"));
  // A string answer yields neither protocol nor domain, so only the separator remains.
  EXPECT_EQ(config_.getAccessUrl(), "://");
  EXPECT_NE(ReadFile(config_.getConfigFilePath()).find("not an object"), std::string::npos);
  Restart();
  EXPECT_EQ(config_.getAccessUrl(), "");
  EXPECT_FALSE(config_.loadLocalConfig());

  // Files that are not JSON, lack the stamp or have a non-object answer.
  for (const char* text : {"", "{", "[]", R"({"dispatch":{}})",
                           R"({"dispatch":[],"upTodate":9999999999999999})",
                           R"({"dispatch":{},"upTodate":"9999999999999999"})"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // Restart.
    std::ofstream(config_.getConfigFilePath()) << text;
    Restart();
    EXPECT_FALSE(config_.loadLocalConfig()) << text;
  }
}

TEST_F(DispatchConfigTest, MissingCityCodeRereadsTheFileOnEveryCall) {
  config_.saveConfigFile({{"protocol", "https"}, {"domain", "d"}});
  Restart();
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The file has no city code, so the value stays empty and the second call reads the file again.
  // The two log lines counted below show both reads.
  EXPECT_EQ(config_.getCityCode(), "");
  EXPECT_EQ(config_.getCityCode(), "");
  size_t reads = 0;
  for (const std::string& line : log.texts(rtc::LS_INFO)) {
    if (line.find("DispatchConfig::loadLocalConfig path:") != std::string::npos) ++reads;
  }
  EXPECT_EQ(reads, 2u);
  EXPECT_EQ(config_.getAccessUrl(), "https://d");
}

TEST_F(DispatchConfigTest, UnreadableDirectoryIsLoggedAndValuesStayInMemory) {
  config_.setConfigDir(dir_.path() + "/missing");
  test::ScopedLogCapture log(rtc::LS_INFO);
  config_.saveConfigFile({{"protocol", "https"}, {"domain", "d"}});
  // The failed open is logged with the missing directory's path, and the answer still reaches
  // memory.
  EXPECT_TRUE(log.Contains("DispatchConfig open file fail:" + dir_.path() + "/missing"));
  EXPECT_EQ(config_.getAccessUrl(), "https://d");
}

}  // namespace
}  // namespace config_manager
}  // namespace client
}  // namespace vexo
