/*
 * Checks and filters the header extensions that the media channels take from a remote description,
 * and turns a codec's SDP bitrate parameters into bps. ValidateRtpExtensions checks only the ids.
 * FilterRtpExtensions keeps the supported entries and sorts them. On the send side it also drops
 * repeats, and through DiscardRedundantExtensions it keeps one bandwidth-estimation send-time
 * extension. GetBitrateConfigForCodec reads three kbps parameters through BitrateParam, whose
 * fallbacks equal the BitrateConstraints defaults.
 */
#include "media/engine/vrtc_media_engine.h"

#include <algorithm>
#include <bitset>
#include <limits>
#include <string>

#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

constexpr char kCodecParamStartBitrate[] = "x-vrtc-start-bitrate";
constexpr int kBitsPerKilobit = 1000;

// A positive kbps parameter in bps, or `fallback`. The value comes from the
// remote description, so a figure beyond what an int holds in bps is capped
// there rather than wrapped.
int BitrateParam(const Codec& codec, const char* name, int fallback) {
  int kbps = 0;
  // A failed read, or a value of zero or below, falls back; for example, 30 kbps gives 30000 bps.
  if (!codec.GetParam(name, &kbps) || kbps <= 0) return fallback;
  // INT_MAX / 1000 is 2147483, so any value above that returns INT_MAX instead of overflowing the
  // multiplication.
  if (kbps > std::numeric_limits<int>::max() / kBitsPerKilobit) {
    return std::numeric_limits<int>::max();
  }
  return kbps * kBitsPerKilobit;
}

// Walks the URIs in priority order. The first one present stays, and for each later one present,
// its first matching entry is erased. Example: with the list {toffset, abs} and the priority {tcc,
// abs, toffset}, tcc is absent, abs stays and toffset is erased.
void DiscardRedundantExtensions(std::vector<vrtc::RtpExtension>* extensions,
                                const std::vector<absl::string_view>& extensions_decreasing_prio) {
  bool found = false;
  for (absl::string_view uri : extensions_decreasing_prio) {
    auto it = std::find_if(extensions->begin(), extensions->end(),
                           [uri](const vrtc::RtpExtension& rhe) { return rhe.uri == uri; });
    if (it == extensions->end()) continue;
    if (found) {
      extensions->erase(it);
    }
    found = true;
  }
}

}  // namespace

bool ValidateRtpExtensions(const std::vector<vrtc::RtpExtension>& extensions) {
  // One bit per possible id. The range check below must come first because bitset's operator[]
  // does not check bounds.
  std::bitset<vrtc::RtpExtension::kMaxId + 1> used_ids;
  for (const vrtc::RtpExtension& extension : extensions) {
    if (extension.id < vrtc::RtpExtension::kMinId || extension.id > vrtc::RtpExtension::kMaxId) {
      RTC_LOG(LS_ERROR) << "Bad RTP extension ID: " << extension.ToString();
      return false;
    }
    if (used_ids[extension.id]) {
      RTC_LOG(LS_ERROR) << "Duplicate RTP extension ID: " << extension.ToString();
      return false;
    }
    used_ids[extension.id] = true;
  }
  return true;
}

std::vector<vrtc::RtpExtension> FilterRtpExtensions(
    const std::vector<vrtc::RtpExtension>& extensions, bool (*supported)(absl::string_view),
    bool filter_redundant) {
  std::vector<vrtc::RtpExtension> result;
  for (const vrtc::RtpExtension& extension : extensions) {
    if (supported(extension.uri)) {
      result.push_back(extension);
    } else {
      RTC_LOG(LS_WARNING) << "Unsupported RTP extension: " << extension.ToString();
    }
  }

  // Encrypted entries sort before plain ones, then by URI. This also puts equal URI-and-flag pairs
  // next to each other, which std::unique needs because it only removes adjacent repeats.
  std::sort(result.begin(), result.end(),
            [](const vrtc::RtpExtension& a, const vrtc::RtpExtension& b) {
              if (a.encrypt != b.encrypt) return a.encrypt;
              return a.uri < b.uri;
            });

  if (filter_redundant) {
    auto last = std::unique(result.begin(), result.end(),
                            [](const vrtc::RtpExtension& a, const vrtc::RtpExtension& b) {
                              return a.uri == b.uri && a.encrypt == b.encrypt;
                            });
    result.erase(last, result.end());

    // Under the trial, transport-wide cc is left out of the priority list, so it is never
    // discarded and abs-send-time becomes the preferred one.
    if (vrtc::IsFieldTrialEnabled("VRTC-KeepAbsSendTimeExtension")) {
      DiscardRedundantExtensions(&result, {vrtc::RtpExtension::kAbsSendTimeUri,
                                           vrtc::RtpExtension::kTimestampOffsetUri});
    } else {
      DiscardRedundantExtensions(&result, {vrtc::RtpExtension::kTransportSequenceNumberUri,
                                           vrtc::RtpExtension::kAbsSendTimeUri,
                                           vrtc::RtpExtension::kTimestampOffsetUri});
    }
  }
  return result;
}

BitrateConstraints GetBitrateConfigForCodec(const Codec& codec) {
  BitrateConstraints config;
  // The fallbacks 0, -1 and -1 match the struct defaults, so a missing parameter reads as unset.
  config.min_bitrate_bps = BitrateParam(codec, kCodecParamMinBitrate, 0);
  config.start_bitrate_bps = BitrateParam(codec, kCodecParamStartBitrate, -1);
  config.max_bitrate_bps = BitrateParam(codec, kCodecParamMaxBitrate, -1);
  return config;
}

}  // namespace rtcmedia
