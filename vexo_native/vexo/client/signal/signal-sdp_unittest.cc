/*
 * Tests the process-wide service values: how the environment picks the endpoints, the run-time
 * signing key and the keys it refuses, the forms of the default credentials and what their log
 * lines leave out, the empty global lookups, the device-information fallback and the layout of
 * dump-file paths. The state outlives each test and is seen by every later one, so each test puts
 * back what it changes: the fixture restores the environment, and the tests restore the key, the
 * credentials and the providers.
 */
#include "vexo_native/vexo/client/signal/signal-sdp.h"

#include <ctype.h>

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

// `length` characters, each in `alphabet`.
bool IsTextOf(const std::string& text, size_t length, const std::string& alphabet) {
  return text.size() == length && text.find_first_not_of(alphabet) == std::string::npos;
}

// The alphabet of the signing key and of the default application id.
constexpr char kLowerHex[] = "0123456789abcdef";
// The alphabet of the default token's first 59 characters.
constexpr char kAlphanumeric[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size check comes first, so a suffix longer than the text cannot make the start position
  // underflow.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Puts the environment back after each test: it is process-wide.
class SignalSdpTest : public ::testing::Test {
 protected:
  // Runs even when an expectation failed, so a gray environment never leaks into a later test.
  ~SignalSdpTest() override { SetEnvironment(kEnvironmentNormal); }
};

// An empty host leaves the key out of the "default" section, so the signalling host falls back to
// the built-in normal one. loadConfig is needed for the installed document to take effect.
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
  // rfind with position 0 only matches at the start, so this is a prefix test.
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
  // getHttpHost logs the stored environment value, and 2 is the normal environment.
  EXPECT_TRUE(log.Contains(" s_env_: 2"));
  ConfigureSignalHost("");
  // With the configured key gone again, the normal host comes back unchanged.
  EXPECT_EQ(GetSignalServerHost(), normalHost);

  const std::string fallback = GetFallbackAccessHost();
  EXPECT_TRUE(StartsWith(fallback, "https://") && EndsWith(fallback, ":8443")) << fallback;
  EXPECT_EQ(fallback.find('/', 8), std::string::npos) << fallback;
  const std::string gather = GetDataGatherUrl();
  EXPECT_TRUE(StartsWith(gather, "https://")) << gather;
  // The text from the first slash after the scheme on is exactly the path.
  EXPECT_EQ(gather.substr(gather.find('/', 8)), "/v1/peer/sdk") << gather;
}

TEST_F(SignalSdpTest, TheSigningKeyIsARunTimeSettingWithTheBuildsDefault) {
  const std::string built_in = GetApiSignKey();
  // The capture is opened at the sensitive level, so even a key logged at that level would be
  // caught.
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  struct Case {
    std::string key;
    bool taken;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789abcdef", false},  // upper case
      {"0123456789abcdef0123456789abcde", false},   // 31 characters
      {"0123456789abcdef0123456789abcdef0", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::string before = GetApiSignKey();
    EXPECT_EQ(SetApiSignKey(c.key), c.taken) << c.key;
    // A refused key leaves the key that was in use before it, not the built-in one.
    EXPECT_EQ(GetApiSignKey(), c.taken ? c.key : before) << c.key;
  }
  EXPECT_TRUE(log.Contains("SetApiSignKey refused"));
  // These 31 characters are a prefix of the accepted key and of the 31- and 33-character cases, so
  // a log line that shows any of them in full fails here.
  EXPECT_FALSE(log.Contains("0123456789abcdef0123456789abcde")) << "no key, whole or in part, is logged";
  // Puts the build's key back for later tests; it passes the same 32-character check.
  EXPECT_TRUE(SetApiSignKey(built_in));
  EXPECT_EQ(GetApiSignKey(), built_in);
}

TEST_F(SignalSdpTest, CredentialsHaveTheirFormsAndChangeOnlyWhenDifferent) {
  EXPECT_TRUE(IsTextOf(GetApiSignKey(), 32, kLowerHex));
  const std::string defaultId = GetAppId();
  const std::string defaultToken = GetAppToken();
  EXPECT_TRUE(IsTextOf(defaultId, 32, kLowerHex));
  // The default token is 60 characters: 59 alphanumerics, then an underscore.
  EXPECT_TRUE(IsTextOf(defaultToken.substr(0, 59), 59, kAlphanumeric));
  EXPECT_EQ(defaultToken.substr(59), "_");
  EXPECT_EQ(GetAppIdHeaderName(), "x-norvane-app");
  EXPECT_EQ(GetTokenHeaderName(), "x-norvane-token");

  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  SetAppId("0123456789abcdef0123456789abcdef");
  SetAppToken("join-token-secret");
  EXPECT_EQ(GetAppId(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(GetAppToken(), "join-token-secret");
  setSDKConfigString(R"({"token":"config-secret"})");
  EXPECT_EQ(getSDKConfigString(), R"({"token":"config-secret"})");
  // The configuration text is 25 characters: the braces 2, "token" 7, the colon 1 and
  // "config-secret" 15.
  EXPECT_TRUE(log.Contains(" setSDKConfigString len:25"));
  // Neither the token nor the configuration text appears in any captured line.
  EXPECT_FALSE(log.Contains("secret"));
  // Restores the defaults, since the credentials are shared by every later test.
  SetAppId(defaultId);
  SetAppToken(defaultToken);
  setSDKConfigString("");
}

TEST_F(SignalSdpTest, GlobalValueLookupsAnswerEmpty) {
  EXPECT_EQ(GetOverseasHost(), "");
  EXPECT_EQ(GetSdkGlobalValue("deviceType"), "");
  // The second lookup of the same key still gives "", even though the first lookup added the key.
  EXPECT_EQ(GetSdkGlobalValue("deviceType"), "");
}

TEST_F(SignalSdpTest, DeviceInformationFallsBackToBaseInformation) {
  SDKConfigManager::instance().setBaseInfo("devicemodel", "PX-7");
  EXPECT_EQ(GetDeviceInfoValue("devicemodel"), "PX-7");
  SetDeviceInfoProvider([](const std::string& key) { return "provided:" + key; });
  // An installed provider takes precedence over the base information.
  EXPECT_EQ(GetDeviceInfoValue("devicemodel"), "provided:devicemodel");
  SetDeviceInfoProvider(nullptr);
  // Clearing the provider brings back the base-information answer.
  EXPECT_EQ(GetDeviceInfoValue("devicemodel"), "PX-7");
}

TEST_F(SignalSdpTest, DumpFilePathCarriesTimeRandomIdAndSuffix) {
  SetDataDirectoryProvider([] { return std::string("/data/user/0/app/files"); });
  const std::string first = GetDumpFilePath("audio.pcm");
  const std::string second = GetDumpFilePath("audio.pcm");
  // Cleared only after both paths are built, so both have the same directory.
  SetDataDirectoryProvider(nullptr);
  // dump_<YYYY-MM-DD-hh-mm-ss-mmm>_<id>_<suffix>
  const std::string kDirectory = "/data/user/0/app/files/dump_data/dump_";
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& path = i == 0 ? first : second;
    ASSERT_TRUE(StartsWith(path, kDirectory)) << path;
    ASSERT_TRUE(EndsWith(path, "_audio.pcm")) << path;
    // 23 characters: YYYY-MM-DD-hh-mm-ss-mmm is 4+2+2+2+2+2+3 digits plus 6 dashes.
    const std::string stamp = path.substr(kDirectory.size(), 23);
    for (size_t c = 0; c < stamp.size(); ++c) {
      // The dash positions in that stamp, counted from 0.
      const bool separator = c == 4 || c == 7 || c == 10 || c == 13 || c == 16 || c == 19;
      EXPECT_TRUE(separator ? stamp[c] == '-' : isdigit(static_cast<unsigned char>(stamp[c])))
          << path;
    }
    ASSERT_EQ(path[kDirectory.size() + 23], '_') << path;
    const size_t idStart = kDirectory.size() + 24;
    // The id runs from after the stamp's underscore to before "_audio.pcm", which is 10
    // characters.
    ids[i] = path.substr(idStart, path.size() - idStart - 10);
    ASSERT_FALSE(ids[i].empty()) << path;
    ASSERT_LE(ids[i].size(), 10u) << path;
    EXPECT_EQ(ids[i].find_first_not_of("0123456789"), std::string::npos) << path;
    // At most 10 digits, and no larger than the largest 32-bit value.
    EXPECT_LE(std::stoull(ids[i]), 4294967295ull) << path;
  }
  EXPECT_NE(ids[0], ids[1]);  // 1 in 2^32 to coincide
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
