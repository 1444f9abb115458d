// Random and mutated server answers and cache files through every reader of
// outside input here: the capability answer, the credential redaction of
// logged bodies, the dispatch answer and its cache file, and address
// splitting. Bounded, so CI runs it under AddressSanitizer.
#include <stdint.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/temp_dir.h"
#include "vexo_native/vexo/client/config/dispatch_config.h"
#include "vexo_native/vexo/client/http/http-manager.h"

namespace vexo {
namespace client {
namespace http {
namespace {

// Seeds for Mutate: valid capability and dispatch answers, a dispatch cache file with an oversized
// upTodate, a code and result of the wrong types, a full address, and an empty string.
const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds = {
      R"({"code":200,"result":{"encoderH265Supported":true,"decoderH265Supported":false,)"
      R"("hardwareAecSupported":true,"superResolutionSupported":false}})",
      R"({"code":200,"result":{"cityCode":"0755","extranetIp":"1.2.3.4","protocol":"https",)"
      R"("domain":"d","token":"t"}})",
      R"({"dispatch":{"protocol":"https","domain":"d"},"upTodate":99999999999999999})",
      R"({"code":500.5,"result":[1,{"sign":null}]})",
      "https://h:8443/v1/x?y=1",
      "",
  };
  return seeds;
}

// Applies 1 to 8 random edits to the text. Each edit deletes 1 to 4 bytes, inserts a JSON-like
// character, inserts any byte, or joins a prefix with a suffix taken from a random start, which
// can repeat or drop a span.
std::string Mutate(std::string text, std::mt19937& random) {
  static const char kAlphabet[] = "{}[]\":,0123456789.-eEtruefalsn \\/ux:?#";
  int edits = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < edits; ++i) {
    size_t pos = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 4) {
      case 0:
        if (!text.empty() && pos < text.size()) text.erase(pos, 1 + random() % 4);
        break;
      case 1:
        // Subtracting one from sizeof skips kAlphabet's terminating zero, so only the listed
        // characters are drawn.
        text.insert(pos, 1, kAlphabet[random() % (sizeof(kAlphabet) - 1)]);
        break;
      case 2:
        text.insert(pos, 1, static_cast<char>(random() % 256));
        break;
      default:
        // Keeps the text up to pos and appends the tail from a random start; with pos 0 only the
        // tail remains.
        if (!text.empty()) text = text.substr(0, pos) + text.substr(random() % text.size());
        break;
    }
  }
  return text;
}

TEST(HttpManagerFuzzTest, ServerAnswersAndCacheFilesNeverCrash) {
  // Logging is silenced for the 4000 rounds, and the saved threshold is restored at the end.
  const int32_t saved = rtc::GetLogSeverityThreshold();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::TempDir dir;
  auto& dispatch = vexo::client::config_manager::DispatchConfig::instance();
  dispatch.ResetForTesting();
  dispatch.setConfigDir(dir.path());
  // A fixed seed makes every run draw the same inputs, so a crash can be reproduced.
  std::mt19937 random(20261214);
  for (int i = 0; i < 4000; ++i) {
    std::string input;
    // Every fifth input is up to 63 random bytes instead of a mutated seed.
    if (i % 5 == 0) {
      input.resize(random() % 64);
      for (char& c : input) c = static_cast<char>(random() % 256);
    } else {
      input = Mutate(Seeds()[random() % Seeds().size()], random);
    }
    DeviceCapabilityResponse response;
    // Every third call passes HTTP status 500. Whatever the input, any message the reader sets
    // must begin with its parse-error prefix.
    ReadDeviceCapabilityAnswer(i % 3 == 0 ? 500 : 200, input, "", &response);
    if (!response.message.empty()) {
      EXPECT_EQ(response.message.rfind("parse response error: ", 0), 0u);
    }
    RedactCredentials(input);

    // Parsing with exceptions disabled gives a discarded value for invalid text, so only real JSON
    // reaches the dispatch readers.
    nlohmann::json document = nlohmann::json::parse(input, nullptr, false);
    if (!document.is_discarded()) {
      dispatch.isValidConfig(document);
      dispatch.parseConfig(document);
    }
    // Every twentieth input is also written as the cache file and reloaded, so the file reader
    // sees the same text.
    if (i % 20 == 0) {
      std::ofstream(dispatch.getConfigFilePath(), std::ios::trunc) << input;
      dispatch.loadLocalConfig();
    }
    std::string scheme, host, path;
    int port = 443;
    parseUrl(input, scheme, host, port, path);
  }
  // Clears the singleton again so later tests do not see this loop's configuration.
  dispatch.ResetForTesting();
  rtc::SetLogSeverityThreshold(saved);
}

}  // namespace
}  // namespace http
}  // namespace client
}  // namespace vexo
