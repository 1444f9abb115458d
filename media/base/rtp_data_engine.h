// rtcmedia::RtpDataEngine and rtcmedia::RtpDataMediaChannel: text data
// messages carried as RTP packets of payload type 109 "vrtc-data", at most
// 1200 bytes on the wire, rate-limited per second and marked with DSCP AF41.
//
//   rtcmedia::RtpDataEngine engine;
//   std::unique_ptr<rtcmedia::DataMediaChannel> channel(engine.CreateChannel(config));
//   channel->SetInterface(&network, vrtc::MediaTransportConfig());
//   rtcmedia::DataSendParameters send;
//   send.codecs = engine.data_codecs();
//   channel->SetSendParameters(send);
//   rtcmedia::StreamParams stream;
//   stream.ssrcs = {1234};
//   channel->AddSendStream(stream);
//   channel->SetSend(true);
//   rtcmedia::SendDataParams params;
//   params.ssrc = 1234;
//   rtcmedia::SendDataResult result;
//   channel->SendData(params, rtc::CopyOnWriteBuffer("hello"), &result);
//
// Wire form: a 12-byte RTP header, 4 zero bytes, the message. Worker thread
// only.
#ifndef MEDIA_BASE_RTP_DATA_ENGINE_H_
#define MEDIA_BASE_RTP_DATA_ENGINE_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "media/base/codec.h"
#include "media/base/media_channel.h"
#include "media/base/media_config.h"
#include "media/base/stream_params.h"
#include "rtc_base/data_rate_limiter.h"

namespace rtcmedia {

constexpr int kVrtcDataCodecPlType = 109;
extern const char kVrtcDataCodecName[];  // "vrtc-data"

// What creates data media channels.
class DataEngineInterface {
 public:
  virtual ~DataEngineInterface() = default;
  // The caller owns the channel.
  virtual DataMediaChannel* CreateChannel(const MediaConfig& config) = 0;
  virtual const std::vector<RtpDataCodec>& data_codecs() = 0;
};

class RtpDataEngine : public DataEngineInterface {
 public:
  RtpDataEngine();
  ~RtpDataEngine() override;

  DataMediaChannel* CreateChannel(const MediaConfig& config) override;
  const std::vector<RtpDataCodec>& data_codecs() override { return data_codecs_; }

 private:
  std::vector<RtpDataCodec> data_codecs_;
};

class RtpDataMediaChannel : public DataMediaChannel {
 public:
  // `clock_us` reads the monotonic clock in microseconds; tests hand in
  // their own.
  explicit RtpDataMediaChannel(const MediaConfig& config,
                               std::function<int64_t()> clock_us = nullptr);
  ~RtpDataMediaChannel() override;

  bool SetSendParameters(const DataSendParameters& params) override;
  bool SetRecvParameters(const DataRecvParameters& params) override;
  bool AddSendStream(const StreamParams& sp) override;
  bool RemoveSendStream(uint32_t ssrc) override;
  bool AddRecvStream(const StreamParams& sp) override;
  bool RemoveRecvStream(uint32_t ssrc) override;
  void ResetUnsignaledRecvStream() override;
  bool SetSend(bool send) override;
  bool SetReceive(bool receive) override;
  void OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override;
  void OnReadyToSend(bool ready) override;
  // Sends one text message. `result` is SDR_SUCCESS only when the network
  // interface took the packet; a refused packet still counts against the
  // rate limit, since it may have reached the wire partly or been queued.
  bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                SendDataResult* result) override;

  bool sending() const { return sending_; }
  bool receiving() const { return receiving_; }
  size_t max_bytes_per_second() const { return send_limiter_->max_per_period(); }

 private:
  // Sequence numbers and timestamps of one send SSRC, both starting at a
  // random non-zero value.
  class RtpClock {
   public:
    RtpClock(int clockrate, uint16_t first_seq_num, uint32_t timestamp_offset);
    // The next sequence number, and the timestamp of `now` (seconds).
    void Tick(double now, int* seq_num, uint32_t* timestamp);

   private:
    int clockrate_;
    uint16_t last_seq_num_;
    uint32_t timestamp_offset_;
  };

  bool SetSendCodecs(const std::vector<RtpDataCodec>& codecs);
  bool SetRecvCodecs(const std::vector<RtpDataCodec>& codecs);
  void SetMaxSendBandwidth(int bps);
  const RtpDataCodec* FindSendCodecByName() const;
  bool HasRecvCodec(int payload_type) const;

  const std::function<int64_t()> clock_us_;
  bool sending_ = false;
  bool receiving_ = false;
  std::vector<RtpDataCodec> send_codecs_;
  std::vector<RtpDataCodec> recv_codecs_;
  std::vector<StreamParams> send_streams_;
  std::vector<StreamParams> recv_streams_;
  std::map<uint32_t, std::unique_ptr<RtpClock>> rtp_clock_by_send_ssrc_;
  std::unique_ptr<rtc::DataRateLimiter> send_limiter_;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_RTP_DATA_ENGINE_H_
