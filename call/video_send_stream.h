// vrtc::VideoSendStream records: the configuration the video media channel
// builds for a video send stream (RTP configuration, encoder settings,
// transports, delays) and the statistics the stream reports, per sent SSRC
// and in all. Their texts go to the log and are built in fixed buffers that
// cut overlong text.
//
//   vrtc::VideoSendStream::Config config(&transport);
//   config.rtp.ssrcs = {1111};
//   RTC_LOG(LS_INFO) << config.ToString();
//
// The statistics text reports the running averages of each media substream
// since the previous text and restarts them, so taking it changes the
// record:
//
//   RTC_LOG(LS_INFO) << stats.ToString(rtc::TimeMillis());
#ifndef CALL_VIDEO_SEND_STREAM_H_
#define CALL_VIDEO_SEND_STREAM_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/crypto/crypto_options.h"
#include "api/rtp_parameters.h"
#include "api/rtp_video_sender_interface.h"
#include "api/scoped_refptr.h"
#include "api/video/encoder_feedback.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "api/video_codecs/video_encoder_config.h"
#include "absl/types/optional.h"
#include "call/rtp_config.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "rtc_base/rate_statistics.h"

namespace rtcmedia {
class VideoFirstFrameSentCallback;
}  // namespace rtcmedia

namespace vrtc {

class FrameEncryptorInterface;
class FrameTransformerInterface;
class MediaTransportInterface;
class Transport;
class VideoBitrateAllocatorFactory;
class VideoEncoderFactory;
class VideoPauseStatusObserver;

class VideoSendStream {
 public:
  // One sent SSRC.
  struct StreamStats {
    StreamStats();
    StreamStats(const StreamStats&);
    StreamStats& operator=(const StreamStats&);
    ~StreamStats();

    // At most once a second: one sample each of the last report block's
    // loss and jitter and of the encode frame rate.
    void UpdateAverages(int64_t now_ms);
    // RTX and FEC substreams carry repair, not media.
    bool is_redundancy() const { return is_rtx || is_flexfec || is_rsfec || is_rqfec; }

    int key_frames = 0;
    int delta_frames = 0;
    int width = 0;
    int height = 0;
    uint32_t total_bitrate_bps = 0;
    uint32_t retransmit_bitrate_bps = 0;
    int avg_delay_ms = 0;
    int max_delay_ms = 0;
    // From the last RTCP report block.
    int32_t cumulative_lost = 0;
    uint32_t extended_highest_sequence_number = 0;
    uint32_t nack_packets = 0;
    uint32_t fir_packets = 0;
    uint32_t pli_packets = 0;
    uint8_t is_screen = 0;
    int init_target_bps = 0;
    int init_min_bps = 0;
    int init_max_bps = 0;
    double encode_frame_rate = 0.0;
    int qp_avg = 0;
    int avg_encode_cost_ms = 0;
    // The two middle rates of the RTP sender's bitrate report: the media and
    // the FEC it sent, bits per second.
    uint32_t notified_bitrate_2_bps = 0;
    uint32_t notified_bitrate_3_bps = 0;
    uint64_t total_packet_send_delay_ms = 0;
    // Sent-packet delay since the previous GetStats, written by the stream
    // from the call's send-delay statistics.
    int send_delay_min_ms = 0;
    int send_delay_max_ms = 0;
    int send_delay_avg_ms = 0;
    int32_t send_delay_samples = 0;
    // The whole counter; nack/fir/pli above are its text fields.
    RtcpPacketTypeCounter rtcp_packet_type_counts;
    StreamDataCounters rtp_stats;
    absl::optional<ReportBlockData> report_block_data;
    // From the encoder's bitrate allocation.
    uint32_t allocated_bitrate_bps = 0;
    uint32_t target_bitrate_bps = 0;
    // Encode time (finish - start) of the images sent since the last text.
    int64_t encode_cost_sum_ms = 0;
    uint32_t encode_cost_count = 0;

    // The averages the send statistics computed at their last refresh.
    float avg_loss = 0.0f;
    int32_t avg_jitter = 0;
    float avg_encode_fps = 0.0f;
    uint64_t avg_media_bitrate = 0;

    // Running averages: a sum and its sample count each.
    float loss_sum = 0.0f;
    uint32_t loss_count = 0;
    int32_t jitter_sum = 0;
    uint32_t jitter_count = 0;
    float encode_fps_sum = 0.0f;
    uint32_t encode_fps_count = 0;
    uint64_t media_bitrate_sum = 0;
    uint32_t media_bitrate_count = 0;

    int64_t last_average_sample_ms = 0;
    // Encoded frames, per second over the last second.
    RateStatistics encode_frame_rate_counter;
    uint8_t last_fraction_lost = 0;
    uint32_t last_jitter = 0;

    bool is_rtx = false;
    bool is_flexfec = false;
    bool is_rsfec = false;
    bool is_rqfec = false;
  };

  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    // The log line of these statistics at `time_ms`, cut at 4095
    // characters. Consumes the substreams' running averages; a substream
    // without samples since shows its last computed averages.
    std::string ToString(int64_t time_ms);

    int input_frame_rate = 0;
    int encode_frame_rate = 0;
    uint32_t frames_encoded = 0;
    int frame_dropped_by_capture_per_second = 0;
    int frame_dropped_by_encoder_queue_per_second = 0;
    int frame_dropped_by_encoder_per_second = 0;
    int frame_dropped_by_rate_limiter_per_second = 0;
    int video_pre_processing_cost_value_ms = 0;
    int encode_usage_percent = 0;
    uint32_t target_media_bitrate_bps = 0;
    int remote_feedback_min_bps = -1;
    int remote_feedback_max_bps = -1;
    uint32_t set_encoder_bitrate_bps = 0;
    int media_bitrate_bps = 0;
    int fec_bitrate_bps = 0;
    int rtx_bitrate_bps = 0;
    uint32_t total_sent_bitrate_bps = 0;
    bool suspended = false;
    bool bw_limited_resolution = false;
    bool cpu_limited_resolution = false;
    bool bw_limited_framerate = false;
    bool cpu_limited_framerate = false;
    int number_of_cpu_adapt_changes = 0;
    int number_of_quality_adapt_changes = 0;
    std::map<uint32_t, StreamStats> substreams;

    // Lifetime counts.
    uint32_t frames_dropped_by_capturer = 0;
    uint32_t frames_dropped_by_encoder_queue = 0;
    uint32_t frames_dropped_by_encoder = 0;
    uint32_t frames_dropped_by_rate_limiter = 0;
    uint64_t total_encode_time_ms = 0;
    uint64_t total_encoded_bytes_target = 0;
    uint32_t oversized_frames_sent = 0;
    bool has_entered_low_resolution = false;
    // Share of the target rate left for media after protection.
    double media_share = 0.0;
    // Media bytes the RTP sender put on the wire, per second × 8.
    int media_sent_bitrate_bps = 0;
    // 0 none, 1 CPU, 2 bandwidth, 3 other; milliseconds spent in each.
    int quality_limitation_reason = 0;
    std::map<int, int64_t> quality_limitation_durations_ms;
    uint32_t quality_limitation_resolution_changes = 0;
    absl::optional<uint64_t> qp_sum;
    bool content_type_screen = false;

    // Not in the text.
    std::string encoder_implementation_name = "unknown";
    RateStatistics input_frame_rate_counter;
    RateStatistics encode_frame_rate_counter;
    // Drops per second over the last second, per reason.
    RateStatistics capture_drop_counter;
    RateStatistics encoder_queue_drop_counter;
    RateStatistics encoder_drop_counter;
    RateStatistics rate_limiter_drop_counter;
    double content_scale = 1.0;
    std::map<uint32_t, int> layer_target_bitrate_bps;
    // The media payload rate, without packet headers and padding.
    int media_payload_bitrate_bps = 0;
  };

  struct Config {
    Config(Transport* send_transport, MediaTransportInterface* media_transport);
    explicit Config(Transport* send_transport);
    Config(const Config&);
    Config(Config&&);
    Config& operator=(const Config&);
    Config& operator=(Config&&);
    ~Config();

    // Cut at 2047 characters.
    std::string ToString() const;

    RtpConfig rtp;
    struct EncoderSettings {
      bool experiment_cpu_load_estimator = false;
      VideoEncoderFactory* encoder_factory = nullptr;  // Not owned.
      VideoBitrateAllocatorFactory* bitrate_allocator_factory = nullptr;  // Not owned.
    } encoder_settings;
    int rtcp_report_interval_ms = 1000;
    Transport* send_transport = nullptr;                   // Not owned.
    MediaTransportInterface* media_transport = nullptr;    // Not owned.
    int render_delay_ms = 0;
    int target_delay_ms = 0;
    bool suspend_below_min_bitrate = false;
    rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor;
    CryptoOptions crypto_options;
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer;
    // Told of the first frame captured, handed to the codec and encoded, when
    // "support_first_frame_callback" is on. Not owned; the video stream
    // encoder clears it when it stops.
    rtcmedia::VideoFirstFrameSentCallback* first_frame_callback = nullptr;
    // Asked whether the track is paused (a paused stream probes a weak
    // network instead of leaving the bitrate allocator). Not owned; may be
    // null.
    VideoPauseStatusObserver* video_pause_observer = nullptr;
    // Probe the link periodically while the application limits the rate.
    bool periodic_alr_bandwidth_probing = false;
  };

  // One flag per simulcast layer.
  virtual void UpdateActiveSimulcastLayers(std::vector<bool> active_layers) = 0;
  // Called with the flags after each layer update; set once, before the
  // first update.
  virtual void SetActiveSimulcastLayersCallback(
      std::function<void(std::vector<bool>)> callback) = 0;
  virtual void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) = 0;
  virtual void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> observer) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetSource(rtc::VideoSourceInterface<VideoFrame>* source,
                         const DegradationPreference& degradation_preference) = 0;
  virtual void ReconfigureVideoEncoder(VideoEncoderConfig config) = 0;
  virtual Stats GetStats() = 0;
  // Null once the stream has stopped for good.
  virtual RtpVideoSenderInterface* GetRtpVideoSender() = 0;

 protected:
  virtual ~VideoSendStream() = default;
};

}  // namespace vrtc

#endif  // CALL_VIDEO_SEND_STREAM_H_
