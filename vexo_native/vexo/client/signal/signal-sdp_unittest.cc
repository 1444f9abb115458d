#include "vexo_native/vexo/client/signal/signal-sdp.h"

#include <regex>
#include <string>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using config_manager::SDKConfigManager;

// Puts the environment back after each test: it is process-wide.
class SignalSdpTest : public ::testing::Test {
 protected:
  ~SignalSdpTest() override { SetEnvironment(kEnvironmentNormal); }
};

void ConfigureSignalHost(const std::string& host) {
  nlohmann::json document = {{"default", nlohmann::json::object()}};
  if (!host.empty()) document["default"]["rtc_signal_server_host"] = host;
  SDKConfigManager::instance().installConfigDocument(document);
  SDKConfigManager::instance().loadConfig();
}

TEST_F(SignalSdpTest, EnvironmentChoosesTheEndpoints) {
  EXPECT_EQ(GetEnvironmentName(), "normal");
  ConfigureSignalHost("");
  const std::string normalHost = GetSignalServerHost();
  EXPECT_EQ(normalHost.rfind("https://", 0), 0u);
  ConfigureSignalHost("https://configured.example");
  EXPECT_EQ(GetSignalServerHost(), "https://configured.example");

  SetEnvironment(kEnvironmentGray);
  EXPECT_EQ(GetEnvironmentName(), "gray");
  const std::string grayHost = GetSignalServerHost();  // configuration not consulted
  EXPECT_EQ(grayHost.rfind("https://", 0), 0u);
  EXPECT_NE(grayHost, normalHost);
  EXPECT_NE(grayHost, "https://configured.example");
  // The gray API host is the gray signalling host's name plus a path.
  EXPECT_EQ(getHttpHost(), grayHost.substr(8) + "/vexo_interiorapi");

  SetEnvironment(kEnvironmentNormal);
  EXPECT_EQ(GetEnvironmentName(), "normal");
  test::ScopedLogCapture log(rtc::LS_INFO);
  const std::string apiHost = getHttpHost();
  EXPECT_EQ(apiHost.find("://"), std::string::npos);
  EXPECT_EQ(apiHost.find('/'), std::string::npos);
  EXPECT_TRUE(log.Contains(" s_env_: 2"));
  ConfigureSignalHost("");
  EXPECT_EQ(GetSignalServerHost(), normalHost);

  EXPECT_TRUE(std::regex_match(GetFallbackAccessHost(), std::regex("https://[^/:]+:8443")));
  EXPECT_TRUE(std::regex_match(GetDataGatherUrl(), std::regex("https://[^/]+/v1/peer/sdk")));
}

TEST_F(SignalSdpTest, CredentialsHaveTheirFormsAndChangeOnlyWhenDifferent) {
  EXPECT_TRUE(std::regex_match(GetApiSignKey(), std::regex("[0-9a-f]{32}")));
  const std::string defaultId = GetAppId();
  const std::string defaultToken = GetAppToken();
  EXPECT_TRUE(std::regex_match(defaultId, std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(defaultToken, std::regex("[A-Za-z0-9]{59}_")));
  EXPECT_EQ(GetAppIdHeaderName(), "x-norvane-app");
  EXPECT_EQ(GetTokenHeaderName(), "x-norvane-token");

  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  SetAppId("0123456789abcdef0123456789abcdef");
  SetAppToken("join-token-secret");
  EXPECT_EQ(GetAppId(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(GetAppToken(), "join-token-secret");
  setSDKConfigString(R"({"token":"config-secret"})");
  EXPECT_EQ(getSDKConfigString(), R"({"token":"config-secret"})");
  EXPECT_TRUE(log.Contains(" setSDKConfigString len:25"));
  EXPECT_FALSE(log.Contains("secret"));
  SetAppId(defaultId);
  SetAppToken(defaultToken);
  setSDKConfigString("");
}

TEST_F(SignalSdpTest, GlobalValueLookupsAnswerEmpty) {
  EXPECT_EQ(GetOverseasHost(), "");
  EXPECT_EQ(GetSdkGlobalValue("deviceType"), "");
  EXPECT_EQ(GetSdkGlobalValue("deviceType"), "");
}

TEST_F(SignalSdpTest, DeviceInformationFallsBackToBaseInformation) {
  SDKConfigManager::instance().setBaseInfo("devicemodel", "PX-7");
  EXPECT_EQ(GetDeviceInfoValue("devicemodel"), "PX-7");
  SetDeviceInfoProvider([](const std::string& key) { return "provided:" + key; });
  EXPECT_EQ(GetDeviceInfoValue("devicemodel"), "provided:devicemodel");
  SetDeviceInfoProvider(nullptr);
  EXPECT_EQ(GetDeviceInfoValue("devicemodel"), "PX-7");
}

TEST_F(SignalSdpTest, DumpFilePathCarriesTimeRandomIdAndSuffix) {
  SetDataDirectoryProvider([] { return std::string("/data/user/0/app/files"); });
  const std::string first = GetDumpFilePath("audio.pcm");
  const std::string second = GetDumpFilePath("audio.pcm");
  SetDataDirectoryProvider(nullptr);
  const std::regex kForm(
      "/data/user/0/app/files/dump_data/dump_"
      "(\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{3})_(\\d{1,10})_audio\\.pcm");
  std::smatch first_parts;
  std::smatch second_parts;
  ASSERT_TRUE(std::regex_match(first, first_parts, kForm)) << first;
  ASSERT_TRUE(std::regex_match(second, second_parts, kForm)) << second;
  EXPECT_LE(std::stoull(first_parts[2]), 4294967295ull);
  EXPECT_NE(first_parts[2], second_parts[2]);  // 1 in 2^32 to coincide
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
