/*
 * Defines the engine's codec descriptions and how they are compared. Feedback lists hold unique
 * entries compared ignoring case, and can be narrowed to what another list also has. Codec
 * matching goes by payload type for static types and by name for dynamic ones. The audio and video
 * forms then add their own checks: clock rate, bitrate and channels for audio, and the H.264 or
 * VP9 profile through IsSameCodecSpecific for video. Each form converts itself to
 * RtpCodecParameters through the virtual ToCodecParameters, which MatchesCapability uses, and the
 * video form also sorts names into media, RED, FEC and RTX kinds and validates its bitrate limits.
 */
#include "media/base/codec.h"

#include <utility>

#include "absl/strings/match.h"
#include "media/base/h264_profile_level_id.h"
#include "media/base/vp9_profile.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_to_number.h"

namespace rtcmedia {

const char kCodecParamPacketizationMode[] = "packetization-mode";
const char kCodecParamAssociatedPayloadType[] = "apt";
const char kCodecParamMinBitrate[] = "x-vrtc-min-bitrate";
const char kCodecParamMaxBitrate[] = "x-vrtc-max-bitrate";
const char kRtcpFbParamNack[] = "nack";
const char kRtcpFbParamLntf[] = "vrtc-lntf";
const char kRtcpFbParamTransportCc[] = "transport-cc";

namespace {

// Payload types from 96 up are dynamic; below that they are static, which decides how
// Codec::Matches compares.
constexpr int kFirstDynamicPayloadType = 96;
// The upper bound that ValidateCodecFormat accepts for a payload type.
constexpr int kMaxPayloadType = 127;
// Every video and RTP data codec gets this clock rate.
constexpr int kVideoClockrate = 90000;

const char kH264CodecName[] = "H264";
const char kVp9CodecName[] = "VP9";
const char kRtxCodecName[] = "rtx";

}  // namespace

// Both parts compare ignoring case, so "NACK PLI" equals "nack pli".
bool FeedbackParam::operator==(const FeedbackParam& other) const {
  return absl::EqualsIgnoreCase(other.id(), id()) &&
         absl::EqualsIgnoreCase(other.param(), param());
}

FeedbackParams::FeedbackParams() = default;
FeedbackParams::~FeedbackParams() = default;

// A linear scan with FeedbackParam's case-insensitive equality.
bool FeedbackParams::Has(const FeedbackParam& param) const {
  for (const FeedbackParam& p : params_) {
    if (p == param) return true;
  }
  return false;
}

void FeedbackParams::Add(const FeedbackParam& param) {
  // Has() already keeps entries unique; no further check, which would make
  // every add quadratic in the entries held.
  if (param.id().empty() || Has(param)) return;
  params_.push_back(param);
}

// Builds a new list rather than erasing in place. For example, {nack, nack pli, transport-cc}
// intersected with {nack pli} leaves {nack pli}.
void FeedbackParams::Intersect(const FeedbackParams& from) {
  std::vector<FeedbackParam> kept;
  for (const FeedbackParam& p : params_) {
    if (from.Has(p)) kept.push_back(p);
  }
  params_ = std::move(kept);
}

Codec::Codec(int id, const std::string& name, int clockrate)
    : id(id), name(name), clockrate(clockrate) {}
// A default codec has payload type 0, an empty name and clock rate 0.
Codec::Codec() : id(0), clockrate(0) {}
Codec::Codec(const Codec&) = default;
Codec::Codec(Codec&&) = default;
Codec& Codec::operator=(const Codec&) = default;
Codec& Codec::operator=(Codec&&) = default;
Codec::~Codec() = default;

// Feedback lists compare element by element in order, so the same entries in a different order
// make two codecs unequal.
bool Codec::operator==(const Codec& c) const {
  return id == c.id && name == c.name && clockrate == c.clockrate && params == c.params &&
         feedback_params == c.feedback_params;
}

bool Codec::Matches(const Codec& codec) const {
  // If either side uses a static type, only the ids matter: 0 matches only 0. Two dynamic ones,
  // such as 100 "VP8" and 101 "vp8", match by name alone.
  if (id < kFirstDynamicPayloadType || codec.id < kFirstDynamicPayloadType) return id == codec.id;
  return absl::EqualsIgnoreCase(name, codec.name);
}

bool Codec::MatchesCapability(const vrtc::RtpCodecCapability& capability) const {
  // ToCodecParameters is virtual, so the kind compared comes from the object's actual form.
  const vrtc::RtpCodecParameters own = ToCodecParameters();
  return own.name == capability.name && own.kind == capability.kind &&
         (own.name == kRtxCodecName ||
          (own.num_channels == capability.num_channels &&
           own.clock_rate == capability.clock_rate && own.parameters == capability.parameters));
}

bool Codec::GetParam(const std::string& key, std::string* out) const {
  const auto it = params.find(key);
  if (it == params.end()) return false;
  *out = it->second;
  return true;
}

// On a missing key or an unparsable value such as "12abc", *out is left untouched.
bool Codec::GetParam(const std::string& key, int* out) const {
  const auto it = params.find(key);
  if (it == params.end()) return false;
  const absl::optional<int> value = rtc::StringToNumber<int>(it->second);
  if (!value) return false;
  *out = *value;
  return true;
}

// Overwrites any earlier value for the key.
void Codec::SetParam(const std::string& key, const std::string& value) { params[key] = value; }

// Stored as decimal text, so the int GetParam reads it back.
void Codec::SetParam(const std::string& key, int value) { params[key] = std::to_string(value); }

// A map key occurs at most once, so erase returns 0 or 1.
bool Codec::RemoveParam(const std::string& key) { return params.erase(key) == 1; }

bool Codec::HasFeedbackParam(const FeedbackParam& param) const {
  return feedback_params.Has(param);
}

void Codec::AddFeedbackParam(const FeedbackParam& param) { feedback_params.Add(param); }

void Codec::IntersectFeedbackParams(const Codec& other) {
  feedback_params.Intersect(other.feedback_params);
}

vrtc::RtpCodecParameters Codec::ToCodecParameters() const {
  vrtc::RtpCodecParameters codec_params;
  codec_params.payload_type = id;
  codec_params.name = name;
  codec_params.clock_rate = clockrate;
  codec_params.parameters.insert(params.begin(), params.end());
  // Audio in the base; the derived forms overwrite the kind.
  codec_params.kind = rtcmedia::MEDIA_TYPE_AUDIO;
  return codec_params;
}

std::string Codec::ToString() const { return std::string(); }

AudioCodec::AudioCodec(int id, const std::string& name, int clockrate, int bitrate,
                       size_t channels)
    : Codec(id, name, clockrate), bitrate(bitrate), channels(channels) {}
AudioCodec::AudioCodec() : bitrate(0), channels(0) {}
AudioCodec::AudioCodec(const AudioCodec&) = default;
AudioCodec::AudioCodec(AudioCodec&&) = default;
AudioCodec& AudioCodec::operator=(const AudioCodec&) = default;
AudioCodec& AudioCodec::operator=(AudioCodec&&) = default;
AudioCodec::~AudioCodec() = default;

bool AudioCodec::operator==(const AudioCodec& c) const {
  return bitrate == c.bitrate && channels == c.channels && Codec::operator==(c);
}

// For example, a local codec at 48000 Hz, 64000 bps and 2 channels matches a remote one at 48000
// Hz, 0 bps and 2 channels. Channel counts of 0 and 1 match each other, but 2 against 1 does not.
bool AudioCodec::Matches(const AudioCodec& codec) const {
  // 0 (unspecified) on the other side matches any clock rate and bitrate, and
  // 0 and 1 channels both mean mono.
  return Codec::Matches(codec) && (codec.clockrate == 0 || clockrate == codec.clockrate) &&
         (codec.bitrate == 0 || bitrate <= 0 || bitrate == codec.bitrate) &&
         ((codec.channels < 2 && channels < 2) || channels == codec.channels);
}

vrtc::RtpCodecParameters AudioCodec::ToCodecParameters() const {
  vrtc::RtpCodecParameters codec_params = Codec::ToCodecParameters();
  // The channel count is narrowed from size_t to the int field.
  codec_params.num_channels = static_cast<int>(channels);
  codec_params.kind = rtcmedia::MEDIA_TYPE_AUDIO;
  return codec_params;
}

std::string AudioCodec::ToString() const {
  std::string text = "AudioCodec[" + std::to_string(id) + ":" + name + ":" +
                     std::to_string(clockrate) + ":" + std::to_string(bitrate) + ":" +
                     std::to_string(channels);
  // Parameters print in the map's sorted key order.
  if (!params.empty()) {
    text += " Param:{";
    for (const auto& param : params) text += "{" + param.first + ":" + param.second + "}";
    text += "}";
  }
  text += "]";
  return text;
}

VideoCodec::VideoCodec(int id, const std::string& name) : Codec(id, name, kVideoClockrate) {
  // The default is added only by this constructor, so an "h264" codec gets packetization-mode 1
  // but other names get nothing.
  if (absl::EqualsIgnoreCase(kH264CodecName, name)) SetParam(kCodecParamPacketizationMode, "1");
}

VideoCodec::VideoCodec(const vrtc::SdpVideoFormat& format)
    : Codec(0, format.name, kVideoClockrate), is_screencast(format.is_screencast) {
  // This constructor does not go through the (id, name) one, so an H.264 format keeps exactly its
  // own parameters, with no packetization-mode added.
  params = format.parameters;
}

// Codec() sets the clock rate to 0, so it is replaced here with 90000.
VideoCodec::VideoCodec() : Codec() { clockrate = kVideoClockrate; }
VideoCodec::VideoCodec(const VideoCodec&) = default;
VideoCodec::VideoCodec(VideoCodec&&) = default;
VideoCodec& VideoCodec::operator=(const VideoCodec&) = default;
VideoCodec& VideoCodec::operator=(VideoCodec&&) = default;
VideoCodec::~VideoCodec() = default;

bool VideoCodec::operator==(const VideoCodec& c) const {
  // packetization is compared as an optional, so an absent value differs from any present one.
  return Codec::operator==(c) && packetization == c.packetization;
}

bool VideoCodec::Matches(const VideoCodec& other) const {
  // For example, H264 at 102 and H264 at 104 match by name first, and then must agree on profile
  // and packetization-mode.
  return Codec::Matches(other) && IsSameCodecSpecific(name, params, other.name, other.params);
}

absl::optional<std::string> VideoCodec::IntersectPacketization(const VideoCodec& local,
                                                               const VideoCodec& remote) {
  // If the values differ, or only one side has one, there is no common packetization.
  if (local.packetization == remote.packetization) return local.packetization;
  return absl::nullopt;
}

VideoCodec VideoCodec::CreateRtxCodec(int rtx_payload_type, int associated_payload_type) {
  // Built through the (id, name) constructor, so it gets the 90 kHz clock and no
  // packetization-mode. The associated type is stored as decimal text.
  VideoCodec rtx_codec(rtx_payload_type, kRtxCodecName);
  rtx_codec.SetParam(kCodecParamAssociatedPayloadType, associated_payload_type);
  return rtx_codec;
}

VideoCodec::CodecType VideoCodec::GetCodecType() const {
  // Names are compared ignoring case; any name not listed, including unknown ones, counts as media
  // video.
  if (absl::EqualsIgnoreCase(name, "red")) return CODEC_RED;
  if (absl::EqualsIgnoreCase(name, "ulpfec")) return CODEC_ULPFEC;
  if (absl::EqualsIgnoreCase(name, "flexfec-03")) return CODEC_FLEXFEC;
  if (absl::EqualsIgnoreCase(name, "rs-fec")) return CODEC_RSFEC;
  if (absl::EqualsIgnoreCase(name, "rq-fec")) return CODEC_RQFEC;
  if (absl::EqualsIgnoreCase(name, kRtxCodecName)) return CODEC_RTX;
  return CODEC_VIDEO;
}

bool VideoCodec::ValidateCodecFormat() const {
  if (id < 0 || id > kMaxPayloadType) {
    RTC_LOG(LS_ERROR) << "Codec with invalid payload type: " << ToString();
    return false;
  }
  // RED, FEC and RTX entries skip the bitrate check.
  if (GetCodecType() != CODEC_VIDEO) return true;

  int min_bitrate = -1;
  int max_bitrate = -1;
  // Both limits must be present and parse as ints before they are compared. A minimum of 300 with
  // a maximum of 200 fails, while a minimum of 300 alone passes.
  if (GetParam(kCodecParamMinBitrate, &min_bitrate) &&
      GetParam(kCodecParamMaxBitrate, &max_bitrate) && max_bitrate < min_bitrate) {
    RTC_LOG(LS_ERROR) << "Codec with max < min bitrate: " << ToString();
    return false;
  }
  return true;
}

vrtc::RtpCodecParameters VideoCodec::ToCodecParameters() const {
  vrtc::RtpCodecParameters codec_params = Codec::ToCodecParameters();
  // Only the kind changes; the channel count stays as the base leaves it.
  codec_params.kind = rtcmedia::MEDIA_TYPE_VIDEO;
  return codec_params;
}

std::string VideoCodec::ToString() const {
  return "VideoCodec[" + std::to_string(id) + ":" + name + "]";
}

// RTP data codecs share the video clock rate and keep the base's audio kind in ToCodecParameters.
RtpDataCodec::RtpDataCodec(int id, const std::string& name) : Codec(id, name, kVideoClockrate) {}
RtpDataCodec::RtpDataCodec() : Codec() { clockrate = kVideoClockrate; }
RtpDataCodec::RtpDataCodec(const RtpDataCodec&) = default;
RtpDataCodec& RtpDataCodec::operator=(const RtpDataCodec&) = default;
RtpDataCodec::~RtpDataCodec() = default;

std::string RtpDataCodec::ToString() const {
  return "RtpDataCodec[" + std::to_string(id) + ":" + name + "]";
}

bool HasNack(const Codec& codec) {
  return codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamNack, std::string()));
}

bool HasLntf(const Codec& codec) {
  return codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamLntf, std::string()));
}

bool HasTransportCc(const Codec& codec) {
  return codec.HasFeedbackParam(FeedbackParam(kRtcpFbParamTransportCc, std::string()));
}

namespace {

std::string PacketizationModeOrDefault(const CodecParameterMap& params) {
  const auto it = params.find(kCodecParamPacketizationMode);
  return it == params.end() ? std::string("0") : it->second;
}

}  // namespace

bool IsSameCodecSpecific(const std::string& name1, const CodecParameterMap& params1,
                         const std::string& name2, const CodecParameterMap& params2) {
  // The H.264 or VP9 rule applies if either name matches, so this function alone does not require
  // the names to be equal; IsSameCodec adds that check.
  const auto either_name_is = [&](const char* name) {
    return absl::EqualsIgnoreCase(name, name1) || absl::EqualsIgnoreCase(name, name2);
  };
  if (either_name_is(kH264CodecName)) {
    return vrtc::H264IsSameProfile(params1, params2) &&
           PacketizationModeOrDefault(params1) == PacketizationModeOrDefault(params2);
  }
  if (either_name_is(kVp9CodecName)) return vrtc::VP9IsSameProfile(params1, params2);
  // Any other codec counts as the same whatever its parameters.
  return true;
}

bool IsSameCodec(const std::string& name1, const CodecParameterMap& params1,
                 const std::string& name2, const CodecParameterMap& params2) {
  return absl::EqualsIgnoreCase(name1, name2) &&
         IsSameCodecSpecific(name1, params1, name2, params2);
}

absl::optional<VideoCodec> FindMatchingCodec(const std::vector<VideoCodec>& supported,
                                             const VideoCodec& codec) {
  for (const VideoCodec& candidate : supported) {
    // The first match in the list wins, so the order of `supported` decides preference, and the
    // candidate itself is returned, not `codec`.
    if (IsSameCodec(codec.name, codec.params, candidate.name, candidate.params)) return candidate;
  }
  return absl::nullopt;
}

}  // namespace rtcmedia
