// Codec descriptions of the media engine: a payload type with its name, clock
// rate, format parameters and RTCP feedback, in audio, video and RTP-data
// forms; how two descriptions match (by payload type or by name, and for H.264
// and VP9 by profile); the kind of a video codec read from its name (media,
// RED, one of four FEC schemes, RTX); and the text forms used in logs.
//
//   rtcmedia::AudioCodec opus(111, "opus", 48000, 0, 2);
//   opus.SetParam("useinbandfec", 1);
//   rtcmedia::VideoCodec h264(102, "H264");  // packetization-mode=1 by default
//   h264.AddFeedbackParam(rtcmedia::FeedbackParam("nack", "pli"));
//   if (h264.Matches(offered)) ...;
//   RTC_LOG(LS_INFO) << opus.ToString();
//   // AudioCodec[111:opus:48000:0:2 Param:{{useinbandfec:1}}]
#ifndef MEDIA_BASE_CODEC_H_
#define MEDIA_BASE_CODEC_H_

#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_parameters.h"
#include "api/video_codecs/sdp_video_format.h"

namespace rtcmedia {

using CodecParameterMap = std::map<std::string, std::string>;

extern const char kCodecParamPacketizationMode[];  // "packetization-mode"
extern const char kCodecParamAssociatedPayloadType[];  // "apt"
extern const char kCodecParamMinBitrate[];  // "x-vrtc-min-bitrate"
extern const char kCodecParamMaxBitrate[];  // "x-vrtc-max-bitrate"
extern const char kRtcpFbParamNack[];  // "nack"
extern const char kRtcpFbParamLntf[];  // "vrtc-lntf"
extern const char kRtcpFbParamTransportCc[];  // "transport-cc"

// One RTCP feedback entry: "nack", or "nack" with "pli". Entries compare
// ignoring ASCII case.
class FeedbackParam {
 public:
  FeedbackParam() = default;
  FeedbackParam(const std::string& id, const std::string& param) : id_(id), param_(param) {}
  explicit FeedbackParam(const std::string& id) : id_(id) {}

  bool operator==(const FeedbackParam& other) const;
  bool operator!=(const FeedbackParam& other) const { return !(*this == other); }

  const std::string& id() const { return id_; }
  const std::string& param() const { return param_; }

 private:
  std::string id_;
  std::string param_;
};

// An ordered list of feedback entries without duplicates.
class FeedbackParams {
 public:
  FeedbackParams();
  ~FeedbackParams();
  bool operator==(const FeedbackParams& other) const { return params_ == other.params_; }
  bool operator!=(const FeedbackParams& other) const { return !(*this == other); }

  // Ignored when the id is empty or an equal entry is already present.
  // Linear in the entries held: whoever fills it from a peer bounds them.
  void Add(const FeedbackParam& param);
  bool Has(const FeedbackParam& param) const;
  // Removes every entry that `from` lacks, keeping the order of the rest.
  void Intersect(const FeedbackParams& from);

  const std::vector<FeedbackParam>& params() const { return params_; }

 private:
  std::vector<FeedbackParam> params_;
};

struct Codec {
  int id;
  std::string name;
  int clockrate;
  CodecParameterMap params;
  FeedbackParams feedback_params;

  Codec(int id, const std::string& name, int clockrate);
  Codec();
  Codec(const Codec&);
  Codec(Codec&&);
  Codec& operator=(const Codec&);
  Codec& operator=(Codec&&);
  virtual ~Codec();

  // Payload types below 96 are static, so they compare by id; dynamic ones
  // compare by name, ignoring ASCII case.
  bool Matches(const Codec& codec) const;
  // Name (exact) and kind equal; unless the name is "rtx", the channel
  // counts, clock rates and parameter maps as well.
  bool MatchesCapability(const vrtc::RtpCodecCapability& capability) const;

  bool GetParam(const std::string& name, std::string* out) const;
  // False when absent or not a whole base-10 number that fits an int.
  bool GetParam(const std::string& name, int* out) const;
  void SetParam(const std::string& name, const std::string& value);
  void SetParam(const std::string& name, int value);
  // True when the parameter was there.
  bool RemoveParam(const std::string& name);

  bool HasFeedbackParam(const FeedbackParam& param) const;
  void AddFeedbackParam(const FeedbackParam& param);
  void IntersectFeedbackParams(const Codec& other);

  // Kind audio; the derived forms set their own.
  virtual vrtc::RtpCodecParameters ToCodecParameters() const;
  // The base form has no text of its own.
  virtual std::string ToString() const;

  bool operator==(const Codec& c) const;
  bool operator!=(const Codec& c) const { return !(*this == c); }
};

struct AudioCodec : public Codec {
  int bitrate;  // bits per second; 0 = unspecified
  size_t channels;  // 0 and 1 both mean mono

  AudioCodec(int id, const std::string& name, int clockrate, int bitrate, size_t channels);
  AudioCodec();
  AudioCodec(const AudioCodec&);
  AudioCodec(AudioCodec&&);
  AudioCodec& operator=(const AudioCodec&);
  AudioCodec& operator=(AudioCodec&&);
  ~AudioCodec() override;

  // Codec::Matches, and the clock rates, bitrates and channel counts agree
  // where both sides give one.
  bool Matches(const AudioCodec& codec) const;

  vrtc::RtpCodecParameters ToCodecParameters() const override;
  std::string ToString() const override;

  bool operator==(const AudioCodec& c) const;
  bool operator!=(const AudioCodec& c) const { return !(*this == c); }
};

struct VideoCodec : public Codec {
  enum CodecType {
    CODEC_VIDEO = 0,
    CODEC_RED = 1,
    CODEC_ULPFEC = 2,
    CODEC_FLEXFEC = 3,
    CODEC_RSFEC = 4,
    CODEC_RQFEC = 5,
    CODEC_RTX = 6,
  };

  absl::optional<std::string> packetization;
  bool is_screencast = false;  // not part of equality

  // Clock rate 90000; an "H264" codec (any letter case) gets
  // "packetization-mode" = "1".
  VideoCodec(int id, const std::string& name);
  // Payload type 0, the format's name, parameters and screencast flag.
  explicit VideoCodec(const vrtc::SdpVideoFormat& format);
  VideoCodec();
  VideoCodec(const VideoCodec&);
  VideoCodec(VideoCodec&&);
  VideoCodec& operator=(const VideoCodec&);
  VideoCodec& operator=(VideoCodec&&);
  ~VideoCodec() override;

  static VideoCodec CreateRtxCodec(int rtx_payload_type, int associated_payload_type);
  // The local packetization when both are equal (both absent gives absent).
  static absl::optional<std::string> IntersectPacketization(const VideoCodec& local,
                                                            const VideoCodec& remote);

  // Codec::Matches, and for H.264 and VP9 the same profile.
  bool Matches(const VideoCodec& codec) const;
  CodecType GetCodecType() const;
  // False (with an error line) for a payload type outside 0..127, or a media
  // codec whose "x-vrtc-max-bitrate" is below its "x-vrtc-min-bitrate".
  bool ValidateCodecFormat() const;

  vrtc::RtpCodecParameters ToCodecParameters() const override;
  std::string ToString() const override;

  bool operator==(const VideoCodec& c) const;
  bool operator!=(const VideoCodec& c) const { return !(*this == c); }
};

struct RtpDataCodec : public Codec {
  RtpDataCodec(int id, const std::string& name);
  RtpDataCodec();
  RtpDataCodec(const RtpDataCodec&);
  RtpDataCodec& operator=(const RtpDataCodec&);
  ~RtpDataCodec() override;

  std::string ToString() const override;
};

// The feedback entry with an empty parameter ("nack pli" does not count).
bool HasNack(const Codec& codec);
bool HasLntf(const Codec& codec);
bool HasTransportCc(const Codec& codec);

// For H.264: the same profile and the same "packetization-mode" (absent
// counts as "0"); for VP9: the same profile; otherwise true.
bool IsSameCodecSpecific(const std::string& name1, const CodecParameterMap& params1,
                         const std::string& name2, const CodecParameterMap& params2);
// Names equal ignoring ASCII case, and IsSameCodecSpecific.
bool IsSameCodec(const std::string& name1, const CodecParameterMap& params1,
                 const std::string& name2, const CodecParameterMap& params2);
// The first entry of `supported` that IsSameCodec accepts for `codec`.
absl::optional<VideoCodec> FindMatchingCodec(const std::vector<VideoCodec>& supported,
                                             const VideoCodec& codec);

}  // namespace rtcmedia

#endif  // MEDIA_BASE_CODEC_H_
