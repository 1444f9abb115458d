// vrtc::VideoReceiveStream records: the configuration the video media channel
// builds for a video receive stream (decoders, RTP settings, renderer,
// delays, sync group) and the statistics the stream reports. Their texts go
// to the log and are built in fixed buffers that cut overlong text.
//
//   vrtc::VideoReceiveStream::Config config(&rtcp_transport, vrtc::MediaTransportConfig());
//   vrtc::VideoReceiveStream::Decoder decoder;
//   decoder.video_format = vrtc::SdpVideoFormat("H264");
//   decoder.payload_type = 98;
//   config.decoders.push_back(decoder);
//   config.rtp.remote_ssrc = 5678;
//   RTC_LOG(LS_INFO) << config.ToString();
//   RTC_LOG(LS_INFO) << stream->GetStats().ToString(rtc::TimeMillis());
#ifndef CALL_VIDEO_RECEIVE_STREAM_H_
#define CALL_VIDEO_RECEIVE_STREAM_H_

#include <stdint.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/crypto/crypto_options.h"
#include "api/e2e_delay_info.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/transport/media_transport_config.h"
#include "api/video/video_timing.h"
#include "api/video_codecs/sdp_video_format.h"
#include "call/rtp_config.h"

namespace rtc {
template <typename VideoFrameT>
class VideoSinkInterface;
}  // namespace rtc

namespace rtcmedia {
class VideoFirstFrameReceivedCallback;
}  // namespace rtcmedia

namespace vrtc {

struct AVSyncPairStats;
class DecoderStatsFeedback;
class FrameDecryptorInterface;
class FrameTransformerInterface;
class RQfecReceiveStream;
class RSfecReceiveStream;
class RecordableEncodedFrame;
class RtpPacketSinkInterface;
struct RtpSource;
class Transport;
class VideoDecoderFactory;
class VideoFrame;

class VideoReceiveStream {
 public:
  struct Decoder {
    Decoder();
    Decoder(const Decoder&);
    Decoder& operator=(const Decoder&);
    ~Decoder();

    // "{payload_type: 98, payload_name: H264, codec_params: {name: value}}".
    std::string ToString() const;

    VideoDecoderFactory* decoder_factory = nullptr;  // Not owned.
    SdpVideoFormat video_format;
    int payload_type = 0;
  };

  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    // The log line of these statistics at `time_ms`, cut at 2047 characters.
    std::string ToString(int64_t time_ms) const;

    uint32_t remote = 0;
    uint32_t ssrc = 0;
    int total_bitrate_bps = 0;
    int media_bitrate_bps = 0;
    int rtx_bitrate_bps = 0;
    int fec_bitrate_bps = 0;
    int width = 0;
    int height = 0;
    int qp_avg = 0;
    int key_frames = 0;
    int delta_frames = 0;
    uint32_t frames_dropped = 0;
    int network_frame_rate = 0;
    int decode_frame_rate = 0;
    int render_frame_rate = 0;
    int decode_ms = 0;
    int max_decode_ms = 0;
    int64_t first_frame_received_to_decoded_ms = -1;
    int current_delay_ms = 0;
    int target_delay_ms = 0;
    int jitter_buffer_ms = 0;
    double jitter_buffer_delay_seconds = 0.0;
    uint64_t jitter_buffer_emitted_count = 0;
    int min_playout_delay_ms = 0;
    // Until known, the largest value.
    int sync_offset_ms = std::numeric_limits<int>::max();
    int cumulative_lost = 0;
    uint32_t nack_packets = 0;
    uint32_t fir_packets = 0;
    uint32_t pli_packets = 0;
    int rtt_ms = 0;
    int network_avg_frame_rate = 0;
    int decode_avg_frame_rate = 0;
    int render_avg_frame_rate = 0;
    int smooth_render_fps = 0;
    int smooth_render_cost_ms = 0;
    int smooth_render_drop_frames = 0;
    uint32_t jb_decodable_frames = 0;
    uint32_t rejected_frames = 0;
    uint32_t jb_dropped_frames = 0;
    uint32_t decode_dropped_frames = 0;
    uint32_t decode_failed_frames = 0;
    int rtt_avg_ms = 0;
    int jitter_buffer_avg_ms = 0;
    int jitter_avg_ms = 0;
    float loss_avg = 0.0f;
    absl::optional<E2eDelayInfo> e2e;
    uint32_t rtp_expected = 0;
    float loss_before_recovery = 0.0f;
    float loss_after_recovery = 0.0f;
    float fec_recover_ratio = 0.0f;
    float fec_red_ratio = 0.0f;
    float fec_effect_ratio = 0.0f;
    float rtx_recover_ratio = 0.0f;
    float rtx_red_ratio = 0.0f;
    float rtx_effect_ratio = 0.0f;

    // Not in the text.
    std::string decoder_implementation_name = "unknown";
    int render_delay_ms = 10;
    int current_payload_type = -1;
    int64_t estimated_playout_ntp_timestamp_ms = -1;
    int64_t last_frame_received_ms = -1;
    uint32_t frames_decoded = 0;
    uint32_t frames_rendered = 0;
    // Payload bytes of the packets counted in `packets_received`.
    int64_t total_bytes_received = 0;
    // Their RTP header and padding bytes.
    int64_t header_and_padding_bytes_received = 0;
    // Rendering stalls (video blocking): rendered and blocked time, plain
    // and by the extended measure, the threshold that counts as blocked,
    // the number of blocks and the revised block time.
    uint32_t render_duration_ms = 0;
    uint32_t block_duration_ms = 0;
    uint32_t render_duration_ex_ms = 0;
    uint32_t block_duration_ex_ms = 0;
    uint32_t block_threshold_ms = 0;
    uint32_t block_count = 0;
    uint32_t block_revised_ms = 0;
    // Packets received on the media SSRC.
    uint32_t packets_received = 0;
    // Of those, the ULPFEC packets that came inside RED. A FEC stream's own
    // SSRC is counted by that stream.
    uint32_t ulpfec_packets_received = 0;
    // Kept by the receive statistics proxy; not in the text.
    int64_t total_decode_time_ms = 0;
    // Largest decode-to-decode interval of the last second; -1 without one.
    int interframe_delay_max_ms = -1;
    // Present while every decoded frame came with a QP.
    absl::optional<uint64_t> qp_sum;
    // The longest timing frame of the last second.
    absl::optional<TimingFrameInfo> timing_frame_info;
    std::string c_name;
    uint32_t freeze_count = 0;
    uint32_t pause_count = 0;
    uint32_t total_freezes_duration_ms = 0;
    uint32_t total_pauses_duration_ms = 0;
    uint32_t total_frames_duration_ms = 0;
    double sum_squared_frame_durations = 0.0;
    // The content-type byte of the last decoded frame.
    uint8_t content_type = 0;
    int decode_to_render_avg_ms = 0;
  };

  struct Config {
    Config(Transport* rtcp_send_transport, const MediaTransportConfig& media_transport_config);
    explicit Config(Transport* rtcp_send_transport);
    Config(const Config&);
    Config(Config&&);
    Config& operator=(const Config&);
    Config& operator=(Config&&);
    ~Config();

    // Cut at 4095 characters.
    std::string ToString() const;

    std::vector<Decoder> decoders;

    struct Rtp {
      // Cut at 2047 characters.
      std::string ToString() const;

      uint32_t remote_ssrc = 0;
      uint32_t local_ssrc = 0;
      RtcpMode rtcp_mode = RtcpMode::kCompound;
      struct RtcpXr {
        bool receiver_reference_time_report = true;
      } rtcp_xr;
      bool transport_cc = false;
      LntfConfig lntf;
      NackConfig nack;
      int ulpfec_payload_type = -1;
      int red_payload_type = -1;
      uint32_t rtx_ssrc = 0;
      bool protected_by_flexfec = false;
      bool protected_by_rsfec = false;
      bool protected_by_rqfec = false;
      // RTX payload type -> the payload type it protects.
      std::map<int, int> rtx_associated_payload_types;
      std::set<int> raw_payload_types;
      std::vector<RtpExtension> extensions;
    } rtp;

    Transport* rtcp_send_transport = nullptr;  // Not owned.
    MediaTransportConfig media_transport_config;
    rtc::VideoSinkInterface<VideoFrame>* renderer = nullptr;  // Not owned.
    int render_delay_ms = 10;
    bool enable_prerenderer_smoothing = true;
    std::string sync_group;
    int target_delay_ms = 0;
    // The id of the track the stream feeds.
    std::string track_id;
    // Whether the stream takes part in audio/video synchronisation.
    bool is_need_sync = true;
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor;
    CryptoOptions crypto_options;
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer;
    rtc::scoped_refptr<DecoderStatsFeedback> frame_decoded_observer;
    // Told of the first packet, key packet, assembled key frame, frame
    // before decoding and decoded frame when "support_first_frame_callback"
    // is on. Not owned.
    rtcmedia::VideoFirstFrameReceivedCallback* first_frame_callback = nullptr;
  };

  // The encoded-frame recording of a stream: installed by the media channel
  // and moved from a stream to its replacement, so a recorder waiting for
  // its key frame keeps waiting (and asking) across the change.
  struct RecordingState {
    RecordingState();
    explicit RecordingState(std::function<void(const RecordableEncodedFrame&)> callback);
    RecordingState(const RecordingState&);
    RecordingState(RecordingState&&);
    RecordingState& operator=(const RecordingState&);
    RecordingState& operator=(RecordingState&&);
    ~RecordingState();

    // Gets every frame before it is decoded; empty: no recording.
    std::function<void(const RecordableEncodedFrame&)> callback;
    // The key frame asked for the recorder has not arrived yet.
    bool keyframe_needed = false;
    // When that key frame was last asked for.
    absl::optional<int64_t> last_keyframe_request_ms;
  };

  // What the media channel does with a stream the call made. Worker thread.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // `periodic`: the regular read that also restarts the interval figures.
  virtual Stats GetStats(bool periodic) = 0;
  // The FEC receive streams see every packet of the stream.
  virtual void AddSecondarySink(RtpPacketSinkInterface* sink) = 0;
  virtual void RemoveSecondarySink(const RtpPacketSinkInterface* sink) = 0;
  // Null clears.
  virtual void SetRSfecReceiveStream(RSfecReceiveStream* stream) = 0;
  virtual void SetRQfecReceiveStream(RQfecReceiveStream* stream) = 0;
  virtual std::vector<RtpSource> GetSources() const = 0;
  // False for a delay the stream refuses.
  virtual bool SetBaseMinimumPlayoutDelayMs(int delay_ms) = 0;
  // -1 before any accepted value.
  virtual int GetBaseMinimumPlayoutDelayMs() const = 0;
  virtual void RequestKeyFrame() = 0;
  virtual void ChangeLayer(int layer) = 0;
  virtual void PauseOrResume(bool pause) = 0;
  virtual void SetIsScreen() = 0;
  virtual void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) = 0;
  virtual void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> frame_transformer) = 0;
  virtual void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> observer) = 0;
  // Installs `state` and returns the one it replaces. `generate_key_frame`
  // asks the sender for a key frame now (the recorder needs one to start);
  // otherwise the key-frame wait of `state` carries on.
  virtual RecordingState SetAndGetRecordingState(RecordingState state,
                                                 bool generate_key_frame) = 0;
  virtual void GenerateKeyFrame() = 0;
  // The audio/video synchronisation figures of the stream and its audio
  // partner; false without a partner or while they are stale.
  virtual bool GetSyncStats(AVSyncPairStats* stats) = 0;
  // A CSRC peer report within the last 5000 ms.
  virtual bool HasRecentPeer() const = 0;
  // The latest end-to-end record while it is recent.
  virtual absl::optional<E2eDelayInfo> GetE2EDelay() const = 0;
  virtual void SetStatsLabel(const std::string& label) = 0;
  virtual const Config& GetConfig() const = 0;

 protected:
  virtual ~VideoReceiveStream() = default;
};

}  // namespace vrtc

#endif  // CALL_VIDEO_RECEIVE_STREAM_H_
