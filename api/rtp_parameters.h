// Negotiated RTP: the header-extension URIs the system knows (with its own
// three under "urn:norvane:rtp-header-ext:"), where each may be used, the
// header-extension record vrtc::RtpExtension, and the vrtc::RtpParameters
// family of codecs, encodings and RTCP settings.
//
//   std::vector<vrtc::RtpExtension> offered = ...;
//   if (const vrtc::RtpExtension* tcc =
//           vrtc::RtpExtension::FindByUri(offered, vrtc::RtpExtension::kTransportSequenceNumberV2Uri))
//     Use(tcc->id);
//   vrtc::RtpExtension::IsSupportedForVideo(vrtc::RtpExtension::kFecInfoUri);   // true
//   RTC_LOG(LS_INFO) << vrtc::RtpExtension(vrtc::RtpExtension::kMidUri, 4).ToString();
#ifndef API_RTP_PARAMETERS_H_
#define API_RTP_PARAMETERS_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/media_types.h"
#include "api/video/resolution.h"

namespace vrtc {

// What the sender gives up first when bandwidth or CPU run short.
enum class DegradationPreference : int32_t {
  DISABLED = 0,
  MAINTAIN_FRAMERATE = 1,
  MAINTAIN_RESOLUTION = 2,
  BALANCED = 3,
  // Switch simulcast layers off one at a time, highest first (frame-rate
  // limits still apply).
  ADAPT_LAYERS = 4,
};

enum class RtcpFeedbackType : int32_t { CCM, LNTF, NACK, REMB, TRANSPORT_CC };
enum class RtcpFeedbackMessageType : int32_t { GENERIC_NACK, PLI, FIR };

// One "a=rtcp-fb" entry of a codec.
struct RtcpFeedback {
  RtcpFeedback();
  explicit RtcpFeedback(RtcpFeedbackType type);
  RtcpFeedback(RtcpFeedbackType type, RtcpFeedbackMessageType message_type);
  bool operator==(const RtcpFeedback& o) const {
    return type == o.type && message_type == o.message_type;
  }
  bool operator!=(const RtcpFeedback& o) const { return !(*this == o); }

  RtcpFeedbackType type = RtcpFeedbackType::CCM;
  absl::optional<RtcpFeedbackMessageType> message_type;
};

// A codec as one side can use it.
struct RtpCodecCapability {
  RtpCodecCapability();
  RtpCodecCapability(const RtpCodecCapability&);
  RtpCodecCapability& operator=(const RtpCodecCapability&);
  ~RtpCodecCapability();

  std::string name;
  rtcmedia::MediaType kind = rtcmedia::MEDIA_TYPE_AUDIO;
  absl::optional<int> clock_rate;
  absl::optional<int> preferred_payload_type;
  absl::optional<int> num_channels;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::map<std::string, std::string> parameters;
};

// A header extension as one side can use it.
struct RtpHeaderExtensionCapability {
  RtpHeaderExtensionCapability();
  explicit RtpHeaderExtensionCapability(absl::string_view uri);
  RtpHeaderExtensionCapability(absl::string_view uri, int preferred_id);
  ~RtpHeaderExtensionCapability();

  std::string uri;
  absl::optional<int> preferred_id;
  bool preferred_encrypt = false;
};

// A negotiated header extension: its URI, id and whether it is encrypted.
struct RtpExtension {
  RtpExtension();
  RtpExtension(absl::string_view uri, int id);
  RtpExtension(absl::string_view uri, int id, bool encrypt);
  RtpExtension(const RtpExtension&);
  RtpExtension& operator=(const RtpExtension&);
  ~RtpExtension();

  bool operator==(const RtpExtension& o) const {
    return uri == o.uri && id == o.id && encrypt == o.encrypt;
  }
  bool operator!=(const RtpExtension& o) const { return !(*this == o); }

  // "{uri: <uri>, id: <id>[, encrypt]}", cut at 255 characters.
  std::string ToString() const;

  // Where a URI may be used; URIs compare as exact texts.
  static bool IsSupportedForAudio(absl::string_view uri);
  static bool IsSupportedForVideo(absl::string_view uri);
  static bool IsEncryptionSupported(absl::string_view uri);

  // The first entry with `uri`, or null.
  static const RtpExtension* FindByUri(const std::vector<RtpExtension>& extensions,
                                       absl::string_view uri);

  // Keeps every encrypted entry, and of the unencrypted ones per URI only
  // the last, unless an entry with that URI was already kept. Input order.
  static std::vector<RtpExtension> FilterDuplicateNonEncrypted(
      const std::vector<RtpExtension>& extensions);

  // Audio level (RFC 6464).
  static constexpr char kAudioLevelUri[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
  // Transmission time offset (RFC 5450).
  static constexpr char kTimestampOffsetUri[] = "urn:ietf:params:rtp-hdrext:toffset";
  static constexpr char kAbsSendTimeUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/abs-send-time";
  static constexpr char kAbsoluteCaptureTimeUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/abs-capture-time";
  // Coordination of video orientation (3GPP).
  static constexpr char kVideoRotationUri[] = "urn:3gpp:video-orientation";
  static constexpr char kTransportSequenceNumberUri[] =
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
  static constexpr char kTransportSequenceNumberV2Uri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/transport-wide-cc-02";
  static constexpr char kPlayoutDelayUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/playout-delay";
  static constexpr char kVideoContentTypeUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/video-content-type";
  static constexpr char kVideoTimingUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/video-timing";
  static constexpr char kFrameMarkingUri[] =
      "http://tools.ietf.org/html/draft-ietf-avtext-framemarking-07";
  static constexpr char kGenericFrameDescriptorUri00[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-00";
  static constexpr char kGenericFrameDescriptorUri01[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-01";
  // Registered by the RTP layer only; not negotiated for audio or video here.
  static constexpr char kGenericFrameDescriptorUri02[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-02";
  static constexpr char kColorSpaceUri[] =
      "http://www.vrtc.org/experiments/rtp-hdrext/color-space";
  // Media-section id (RFC 8843).
  static constexpr char kMidUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
  // RTP stream ids (RFC 8852).
  static constexpr char kRidUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
  static constexpr char kRepairedRidUri[] =
      "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
  // The system's own.
  static constexpr char kPtpTimeStampUri[] = "urn:norvane:rtp-header-ext:ptp-time-stamp";
  static constexpr char kVideoLayerIndicatorUri[] =
      "urn:norvane:rtp-header-ext:video-layer-indicator";
  static constexpr char kFecInfoUri[] = "urn:norvane:rtp-header-ext:fec-info";
  // The SDP marker of an encrypted extension (RFC 6904).
  static constexpr char kEncryptHeaderExtensionsUri[] = "urn:ietf:params:rtp-hdrext:encrypt";

  // Valid ids: 1..14 in the one-byte form, up to 255 in the two-byte form.
  static constexpr int kMinId = 1;
  static constexpr int kMaxId = 255;
  static constexpr int kOneByteHeaderExtensionMaxId = 14;

  std::string uri;
  int id = 0;
  bool encrypt = false;
};

struct RtcpParameters {
  RtcpParameters();
  RtcpParameters(const RtcpParameters&);
  RtcpParameters& operator=(const RtcpParameters&);
  ~RtcpParameters();

  absl::optional<uint32_t> ssrc;
  std::string cname;
  bool reduced_size = false;
  bool mux = true;
};

struct RtpCodecParameters {
  RtpCodecParameters();
  RtpCodecParameters(const RtpCodecParameters&);
  RtpCodecParameters& operator=(const RtpCodecParameters&);
  ~RtpCodecParameters();

  std::string name;
  rtcmedia::MediaType kind = rtcmedia::MEDIA_TYPE_AUDIO;
  int payload_type = 0;
  absl::optional<int> clock_rate;
  absl::optional<int> num_channels;
  absl::optional<int> max_ptime;
  absl::optional<int> ptime;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::map<std::string, std::string> parameters;
};

struct RtpEncodingParameters {
  RtpEncodingParameters();
  RtpEncodingParameters(const RtpEncodingParameters&);
  RtpEncodingParameters& operator=(const RtpEncodingParameters&);
  ~RtpEncodingParameters();

  absl::optional<uint32_t> ssrc;
  // Repair streams of this encoding, when negotiated.
  absl::optional<uint32_t> rtx_ssrc;
  absl::optional<uint32_t> fec_ssrc;
  // Relative share of the bandwidth and of the network's priority.
  double bitrate_priority = 1.0;
  double network_priority = 1.0;
  absl::optional<int> max_bitrate_bps;
  absl::optional<int> min_bitrate_bps;
  absl::optional<int> max_framerate;
  absl::optional<int> num_temporal_layers;
  absl::optional<double> scale_resolution_down_by;
  bool active = true;
  std::string rid;
  // The size this encoding is scaled down to, when the application asks for
  // one instead of a factor.
  absl::optional<Resolution> requested_resolution;
  // Carried for the SFU client and the Java bridge, which set and read them.
  std::vector<std::string> dependency_rids;
  int64_t carried_value_1 = 0;
  int64_t carried_value_2 = 0;
};

struct RtpParameters {
  RtpParameters();
  RtpParameters(const RtpParameters&);
  RtpParameters& operator=(const RtpParameters&);
  ~RtpParameters();

  std::string transaction_id;
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpExtension> header_extensions;
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  DegradationPreference degradation_preference = DegradationPreference::BALANCED;
};

// What a sender or receiver of one media kind can negotiate: the codecs and
// header extensions in preference order. Empty for data.
// How lost packets can be recovered; the values are the wire-level order.
enum class FecMechanism : int32_t {
  RED = 0,
  RED_AND_ULPFEC = 1,
  FLEXFEC = 2,
  RS_FEC = 3,
  RQ_FEC = 4,
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
  std::vector<RtpHeaderExtensionCapability> header_extensions;
  std::vector<FecMechanism> fec;
};

}  // namespace vrtc

#endif  // API_RTP_PARAMETERS_H_
