// libFuzzer target: header-extension lists as a remote description can give
// them, through validation and the send- and receive-side filters. Each
// extension takes 3 input bytes: an id byte pair and a URI choice with the
// encrypt flag. Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-asan/media/engine/rtp_extensions_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "media/engine/vrtc_media_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace {

const char* const kUris[] = {
    vrtc::RtpExtension::kTransportSequenceNumberUri,
    vrtc::RtpExtension::kAbsSendTimeUri,
    vrtc::RtpExtension::kTimestampOffsetUri,
    vrtc::RtpExtension::kAudioLevelUri,
    vrtc::RtpExtension::kVideoRotationUri,
    vrtc::RtpExtension::kMidUri,
    vrtc::RtpExtension::kFecInfoUri,
    "urn:example:not-supported",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<vrtc::RtpExtension> extensions;
  for (size_t i = 0; i + 3 <= size && extensions.size() < 512; i += 3) {
    const int id = static_cast<int16_t>((data[i] << 8) | data[i + 1]);
    const uint8_t choice = data[i + 2];
    extensions.emplace_back(kUris[choice % 8], id, (choice & 0x80) != 0);
  }
  const bool valid = rtcmedia::ValidateRtpExtensions(extensions);
  if (valid) {
    std::set<int> ids;
    for (const auto& e : extensions) {
      RTC_CHECK(e.id >= 1 && e.id <= 255);
      RTC_CHECK(ids.insert(e.id).second);
    }
  }
  for (bool filter_redundant : {false, true}) {
    for (auto supported : {&vrtc::RtpExtension::IsSupportedForAudio,
                           &vrtc::RtpExtension::IsSupportedForVideo}) {
      std::vector<vrtc::RtpExtension> kept =
          rtcmedia::FilterRtpExtensions(extensions, supported, filter_redundant);
      RTC_CHECK(kept.size() <= extensions.size());
      for (size_t j = 0; j < kept.size(); ++j) {
        RTC_CHECK(supported(kept[j].uri));
        // Encrypted first, then by URI.
        if (j > 0 && kept[j - 1].encrypt == kept[j].encrypt) {
          RTC_CHECK(kept[j - 1].uri <= kept[j].uri);
        }
        if (j > 0) RTC_CHECK(kept[j - 1].encrypt || !kept[j].encrypt);
      }
    }
  }
  return 0;
}
