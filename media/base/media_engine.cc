/*
 * Builds one media engine from a voice engine and a video engine, and checks the RTP parameters an
 * application sets on a sender. CompositeMediaEngine owns both halves, initialises only the voice
 * half, and destroys the video half before the voice half.
 * CheckRtpParametersInvalidModificationAndValues first refuses changes to fields that must stay
 * fixed, then passes the new parameters to CheckRtpParametersValues, which checks each encoding in
 * order. Every refusal is logged and returned through LoggedError. The two Create functions build
 * starting parameters: either one default encoding, or one encoding per primary SSRC of a stream.
 */
#include "media/base/media_engine.h"

#include <string>
#include <utility>

#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// Inclusive bounds for num_temporal_layers: a value of 0 or 5 is refused, and any value from 1 to
// 4 passes.
constexpr int kMinTemporalLayers = 1;
constexpr int kMaxTemporalLayers = 4;

// Every refusal is an error line: the message, then the type's name.
vrtc::RTCError LoggedError(vrtc::RTCErrorType type, std::string message) {
  // The message is logged before it is moved into the error; swapping these two lines would log a
  // moved-from string.
  RTC_LOG(LS_ERROR) << message << " (" << vrtc::ToString(type) << ")";
  return vrtc::RTCError(type, std::move(message));
}

// Two RTCP records are equal only when all four of these fields match.
bool SameRtcpParameters(const vrtc::RtcpParameters& a, const vrtc::RtcpParameters& b) {
  return a.ssrc == b.ssrc && a.cname == b.cname && a.reduced_size == b.reduced_size &&
         a.mux == b.mux;
}

}  // namespace

// Either engine may be null: Init skips a null voice engine, and the accessors then return null.
CompositeMediaEngine::CompositeMediaEngine(std::unique_ptr<VoiceEngineInterface> voice_engine,
                                           std::unique_ptr<VideoEngineInterface> video_engine)
    : voice_engine_(std::move(voice_engine)), video_engine_(std::move(video_engine)) {}

// Reverse declaration order would already destroy video_engine_ first; the explicit resets keep
// that order even if the members are reordered.
CompositeMediaEngine::~CompositeMediaEngine() {
  video_engine_.reset();
  voice_engine_.reset();
}

// The voice engine's Init returns nothing, so this always answers true.
bool CompositeMediaEngine::Init() {
  if (voice_engine_) voice_engine_->Init();
  return true;
}

// Returns at the first failing check of the first failing encoding; parameters with no encodings
// pass.
vrtc::RTCError CheckRtpParametersValues(const vrtc::RtpParameters& parameters) {
  using vrtc::RTCErrorType;
  const std::vector<vrtc::RtpEncodingParameters>& encodings = parameters.encodings;
  for (size_t i = 0; i < encodings.size(); ++i) {
    const vrtc::RtpEncodingParameters& encoding = encodings[i];
    // A priority of 0 or below is refused; the default priority of 1.0 passes.
    if (encoding.bitrate_priority <= 0) {
      return LoggedError(RTCErrorType::INVALID_RANGE,
                         "Attempted to set RtpParameters bitrate_priority to an invalid number. "
                         "bitrate_priority must be > 0.");
    }
    // An unset scale passes; 0.5 is refused and 1.0 is accepted.
    if (encoding.scale_resolution_down_by && *encoding.scale_resolution_down_by < 1.0) {
      return LoggedError(RTCErrorType::INVALID_RANGE,
                         "Attempted to set RtpParameters scale_resolution_down_by to an invalid "
                         "number. scale_resolution_down_by must be >= 1.0");
    }
    // Applies only when both bounds are set: min 200000 with max 100000 is refused, and equal
    // values pass.
    if (encoding.max_bitrate_bps && encoding.min_bitrate_bps &&
        *encoding.max_bitrate_bps < *encoding.min_bitrate_bps) {
      return LoggedError(RTCErrorType::INVALID_RANGE,
                         "Attempted to set RtpParameters min bitrate larger than max bitrate.");
    }
    if (encoding.num_temporal_layers && (*encoding.num_temporal_layers < kMinTemporalLayers ||
                                         *encoding.num_temporal_layers > kMaxTemporalLayers)) {
      return LoggedError(RTCErrorType::INVALID_RANGE,
                         "Attempted to set RtpParameters num_temporal_layers to an invalid number.");
    }
    // This compares optionals, so an encoding with 2 layers followed by one left unset is refused
    // at i = 1; chaining each encoding to the previous one forces all encodings to match.
    if (i > 0 && encoding.num_temporal_layers != encodings[i - 1].num_temporal_layers) {
      return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                         "Attempted to set RtpParameters num_temporal_layers at encoding layer i: " +
                             std::to_string(i) + " to a different value than other encoding layers.");
    }
    // A width or height of 0 is refused; an unset resolution passes.
    if (encoding.requested_resolution &&
        (encoding.requested_resolution->width < 1 || encoding.requested_resolution->height < 1)) {
      return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                         "The resolution dimensions must be positive.");
    }
  }
  return vrtc::RTCError::OK();
}

vrtc::RTCError CheckRtpParametersInvalidModificationAndValues(
    const vrtc::RtpParameters& old_parameters, const vrtc::RtpParameters& parameters) {
  using vrtc::RTCErrorType;
  // The loops below index the old encodings with indices from the new list, so the counts must
  // match first.
  if (old_parameters.encodings.size() != parameters.encodings.size()) {
    return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                       "Attempted to set RtpParameters with different encoding count");
  }
  if (!SameRtcpParameters(old_parameters.rtcp, parameters.rtcp)) {
    return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                       "Attempted to set RtpParameters with modified RTCP parameters");
  }
  // The extension lists are compared whole, so reordering them also counts as a modification.
  if (old_parameters.header_extensions != parameters.header_extensions) {
    return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                       "Attempted to set RtpParameters with modified header extensions");
  }
  // RIDs are compared position by position, so swapping two encodings' RIDs is refused.
  for (size_t i = 0; i < parameters.encodings.size(); ++i) {
    if (old_parameters.encodings[i].rid != parameters.encodings[i].rid) {
      return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                         "Attempted to change RID values in the encodings.");
    }
  }
  // SSRCs are compared by position too: changing encoding 0 from 1111 to 2222 is refused.
  for (size_t i = 0; i < parameters.encodings.size(); ++i) {
    if (old_parameters.encodings[i].ssrc != parameters.encodings[i].ssrc) {
      return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                         "Attempted to set RtpParameters with modified SSRC");
    }
  }
  // Only parameters whose fixed fields are unchanged reach the value checks.
  return CheckRtpParametersValues(parameters);
}

// One default-constructed encoding, with default priority and the active flag left as constructed.
vrtc::RtpParameters CreateRtpParametersWithOneEncoding() {
  vrtc::RtpParameters parameters;
  parameters.encodings.emplace_back();
  return parameters;
}

// Encoding i gets primary SSRC i. RID i goes to encoding i only while both exist, so with 3 SSRCs
// and 2 RIDs the third encoding has no RID, and any RIDs beyond the SSRC count are dropped.
vrtc::RtpParameters CreateRtpParametersWithEncodings(const StreamParams& stream_params) {
  std::vector<uint32_t> primary_ssrcs;
  stream_params.GetPrimarySsrcs(&primary_ssrcs);
  vrtc::RtpParameters parameters;
  parameters.encodings.resize(primary_ssrcs.size());
  for (size_t i = 0; i < primary_ssrcs.size(); ++i) {
    parameters.encodings[i].ssrc = primary_ssrcs[i];
  }
  const std::vector<RidDescription>& rids = stream_params.rids;
  for (size_t i = 0; i < rids.size() && i < parameters.encodings.size(); ++i) {
    parameters.encodings[i].rid = rids[i].rid;
  }
  // Only the CNAME is copied into the RTCP parameters; their other fields keep their defaults.
  parameters.rtcp.cname = stream_params.cname;
  return parameters;
}

}  // namespace rtcmedia
