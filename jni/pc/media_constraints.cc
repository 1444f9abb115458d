/*
 * Reads typed values from the string pairs of MediaConstraints and copies them into an RTC
 * configuration, offer/answer options or audio options. Each lookup searches the mandatory list
 * before the optional one and takes the first pair whose key matches. The text is then parsed as a
 * bool (only "true" or "false"), parsed as a base-10 int, or used as is. A field is written only
 * when its key exists and its text parses, so a missing or malformed constraint leaves the field
 * unchanged. Offer/answer copying also counts the mandatory pairs it matches.
 */
#include "jni/pc/media_constraints.h"

#include <errno.h>
#include <stdlib.h>

#include <limits>

#include "absl/types/optional.h"

namespace vrtc {
namespace {

// The value of the first pair named `key`, and whether it came from the
// mandatory list.
const std::string* Lookup(const MediaConstraints& constraints, const std::string& key,
                          bool* mandatory) {
  // Mandatory pairs are searched first, so a key present in both lists takes its mandatory value.
  for (const MediaConstraints::Constraint& c : constraints.GetMandatory()) {
    if (c.key == key) {
      *mandatory = true;
      // Points into the constraints' own storage, so it stays valid only while those constraints
      // live unchanged.
      return &c.value;
    }
  }
  for (const MediaConstraints::Constraint& c : constraints.GetOptional()) {
    if (c.key == key) {
      *mandatory = false;
      return &c.value;
    }
  }
  // On a miss *mandatory is left unwritten.
  return nullptr;
}

const std::string* LookupCounting(const MediaConstraints* constraints, const std::string& key,
                                  size_t* mandatory_count) {
  // Null constraints behave like a key that is not found.
  if (constraints == nullptr) return nullptr;
  bool mandatory = false;
  const std::string* text = Lookup(*constraints, key, &mandatory);
  // Counted as soon as the key is found, before its text is parsed: a mandatory "IceRestart" of
  // "yes" counts even though no option gets set.
  if (text != nullptr && mandatory && mandatory_count != nullptr) ++*mandatory_count;
  return text;
}

// Only these exact lowercase spellings parse; "True" or "1" fail and leave *value unchanged.
bool ParseBool(const std::string& text, bool* value) {
  if (text == "true") {
    *value = true;
    return true;
  }
  if (text == "false") {
    *value = false;
    return true;
  }
  return false;
}

bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  // errno is reset so that a value left over from an earlier call cannot fail the range check.
  errno = 0;
  char* end = nullptr;
  const long parsed = strtol(text.c_str(), &end, 10);  // NOLINT: strtol's own type
  // All text must be consumed and the value must fit in an int: "12abc" stops at 'a' and fails,
  // and "3000000000" fails on errno or on the int bound.
  if (errno != 0 || end != text.c_str() + text.size() || parsed < std::numeric_limits<int>::min() ||
      parsed > std::numeric_limits<int>::max()) {
    return false;
  }
  *value = static_cast<int>(parsed);
  return true;
}

template <typename T>
void CopyOptional(const MediaConstraints* constraints, const std::string& key,
                  absl::optional<T>* target) {
  // Parsed into a temporary so that *target changes only when the key is found and its text
  // parses.
  T value{};
  if (FindConstraint(constraints, key, &value, nullptr)) *target = value;
}

}  // namespace

bool FindConstraint(const MediaConstraints* constraints, const std::string& key, bool* value,
                    size_t* mandatory_count) {
  const std::string* text = LookupCounting(constraints, key, mandatory_count);
  return text != nullptr && ParseBool(*text, value);
}

bool FindConstraint(const MediaConstraints* constraints, const std::string& key, int* value,
                    size_t* mandatory_count) {
  const std::string* text = LookupCounting(constraints, key, mandatory_count);
  return text != nullptr && ParseInt(*text, value);
}

bool FindConstraint(const MediaConstraints* constraints, const std::string& key, std::string* value,
                    size_t* mandatory_count) {
  const std::string* text = LookupCounting(constraints, key, mandatory_count);
  if (text == nullptr) return false;
  *value = *text;
  return true;
}

void CopyConstraintsIntoRtcConfiguration(const MediaConstraints* constraints,
                                         PeerConnectionInterface::RTCConfiguration* configuration) {
  if (constraints == nullptr) return;
  bool enable_ipv6 = false;
  // The constraint is inverted: "vrtcIPv6" set to "false" makes disable_ipv6 true, and a missing
  // or malformed value leaves the field alone.
  if (FindConstraint(constraints, "vrtcIPv6", &enable_ipv6, nullptr)) {
    configuration->disable_ipv6 = !enable_ipv6;
  }
  FindConstraint(constraints, "vrtcDscp", &configuration->media_config.enable_dscp, nullptr);
  FindConstraint(constraints, "vrtcCpuOveruseDetection",
                 &configuration->media_config.enable_cpu_adaptation, nullptr);
  FindConstraint(constraints, "RtpDataChannels", &configuration->enable_rtp_data_channel, nullptr);
  FindConstraint(constraints, "vrtcSuspendBelowMinBitrate",
                 &configuration->media_config.suspend_below_min_bitrate, nullptr);
  CopyOptional(constraints, "vrtcScreencastMinBitrate", &configuration->screencast_min_bitrate);
  CopyOptional(constraints, "vrtcCombinedAudioVideoBwe", &configuration->combined_audio_video_bwe);
  CopyOptional(constraints, "DtlsSrtpKeyAgreement", &configuration->enable_dtls_srtp);
}

bool CopyConstraintsIntoOfferAnswerOptions(
    const MediaConstraints* constraints, PeerConnectionInterface::RTCOfferAnswerOptions* options) {
  // With no constraints nothing mandatory can go unmatched, so this reports success.
  if (constraints == nullptr) return true;
  size_t mandatory_found = 0;
  bool value = false;
  if (FindConstraint(constraints, "OfferToReceiveAudio", &value, &mandatory_found)) {
    // The bool becomes 1 or 0 in the int field.
    options->offer_to_receive_audio = value ? 1 : 0;
  }
  if (FindConstraint(constraints, "OfferToReceiveVideo", &value, &mandatory_found)) {
    options->offer_to_receive_video = value ? 1 : 0;
  }
  if (FindConstraint(constraints, "VoiceActivityDetection", &value, &mandatory_found)) {
    options->voice_activity_detection = value;
  }
  if (FindConstraint(constraints, "vrtcUseRtpMUX", &value, &mandatory_found)) {
    options->use_rtp_mux = value;
  }
  if (FindConstraint(constraints, "IceRestart", &value, &mandatory_found)) {
    options->ice_restart = value;
  }
  if (FindConstraint(constraints, "vrtcRawPacketizationForVideoEnabled", &value,
                     &mandatory_found)) {
    options->raw_packetization_for_video = value;
  }
  int layers = 0;
  if (FindConstraint(constraints, "vrtcNumSimulcastLayers", &layers, &mandatory_found)) {
    options->num_simulcast_layers = layers;
  }
  // For example, mandatory {OfferToReceiveAudio: true, Foo: bar} matches 1 of 2 pairs and returns
  // false. A key repeated in the mandatory list also fails, because only its first pair is
  // counted.
  return mandatory_found == constraints->GetMandatory().size();
}

void CopyConstraintsIntoAudioOptions(const MediaConstraints* constraints,
                                     rtcmedia::AudioOptions* options) {
  if (constraints == nullptr) return;
  CopyOptional(constraints, "vrtcEchoCancellation", &options->echo_cancellation);
  CopyOptional(constraints, "vrtcAutoGainControl", &options->auto_gain_control);
  CopyOptional(constraints, "vrtcAutoGainControl2", &options->experimental_agc);
  CopyOptional(constraints, "vrtcNoiseSuppression", &options->noise_suppression);
  CopyOptional(constraints, "vrtcNoiseSuppressionEx", &options->noise_suppression_ex);
  CopyOptional(constraints, "vrtcNoiseSuppression2", &options->experimental_ns);
  CopyOptional(constraints, "vrtcHighpassFilter", &options->highpass_filter);
  CopyOptional(constraints, "vrtcTypingNoiseDetection", &options->typing_detection);
  CopyOptional(constraints, "vrtcAudioMirroring", &options->stereo_swapping);
  CopyOptional(constraints, "vrtcAudioNetworkAdaptorConfig",
               &options->audio_network_adaptor_config);
  // Any adaptor config found turns the adaptor on, whatever that flag held before.
  if (options->audio_network_adaptor_config) options->audio_network_adaptor = true;
}

}  // namespace vrtc
