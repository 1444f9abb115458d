// One end of a QZSctp association: one session per stream id, each turning
// messages into DATA fragments and back, acknowledging what arrived with
// SACKs, resending what the peer lacks, and heartbeats that bring the
// association up and measure the round trip.
//
// The handler does no I/O: packets leave through its listener, arrive through
// ReceivePacket, and time moves on through Tick (every 20 ms). Every call runs
// on the thread that built the handler.
//
//   class Link : public QZSctp::HandlerListener { ... };
//   QZSctp::Handler handler(&link);
//   handler.Tick();                                  // heartbeats connect it
//   uint16_t first_seq;
//   handler.SendFrame(/*sid=*/0, QZSctp::kMessageText, /*ordered=*/true,
//                     /*reliable=*/true, bytes, size, &first_seq);
//   handler.ReceivePacket(datagram, datagram_size);  // from the peer
//
// Messages are never abandoned: a fragment is sent again until the peer
// acknowledges it.
//
// What a peer can make the receive side hold or cost is bounded: a message
// spans at most kMaxMessageFragments fragments, a session caches at most
// kReceiveWindow packets from its next-to-deliver number on, and beyond the
// next message's fragments only while the handler holds fewer than
// kMaxReceivePackets in all; a peer opens at most kMaxPeerSessions streams.
// Packets beyond a bound are dropped unacknowledged and an honest sender
// resends them once the window has moved.
//
// Each direction of a stream keeps its own ordered/reliable setting. A sender
// that reuses a stream id with another ordering puts the session
// configuration entry on the first fragment of the next message and sends
// nothing further until that fragment is acknowledged; the receiver applies it
// when its next-to-deliver number reaches that fragment, so messages of the
// old and the new setting never mix.
//
// Both ends may open one stream id at once: the peer's first packet, which
// carries its configuration, connects the local session as a SACK would, so
// neither end waits for the other and each direction keeps its own setting.
#ifndef MEDIA_SCTP_QZSCTP_QZSCTP_HANDLER_H_
#define MEDIA_SCTP_QZSCTP_QZSCTP_HANDLER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media/sctp/qzsctp/internal/delay_histogram.h"
#include "media/sctp/qzsctp/qzsctp_congestion.h"
#include "media/sctp/qzsctp/qzsctp_packet.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace rtc {
class Thread;
}

namespace QZSctp {

// Stream ids 0..1023 carry data.
constexpr uint32_t kMaxStreamId = 1024;
// The largest message either end sends or takes, and its fragment count.
constexpr size_t kMaxMessageSize = 0x40000;
constexpr int64_t kMaxMessageFragments =
    static_cast<int64_t>((kMaxMessageSize + kMaxFragmentPayload - 1) / kMaxFragmentPayload);
// Received packets a session caches, counted from its next-to-deliver number:
// a few largest messages, far below half the 16-bit sequence space.
constexpr int64_t kReceiveWindow = 1024;
// Received packets cached over all sessions of one handler (about 12 MB).
// Beyond it each session still takes the fragments of its next message, so a
// hostile peer holds at most 8192 + 64 x 262 packets (about 35 MB), plus 262
// on each stream this end opened itself.
constexpr size_t kMaxReceivePackets = 8192;
// Sessions the peer may open by sending on a new stream id; the data channels
// of a room need a handful.
constexpr size_t kMaxPeerSessions = 64;
// Extra copies of every resent packet are limited to this many.
constexpr uint32_t kMaxExtraCopies = 3;

enum MessageType : int32_t { kMessageNone = 0, kMessageControl = 1, kMessageBinary = 2, kMessageText = 3 };

struct HandlerConfig {
  // 1 BaseCC, 2 BBrCC, anything else no controller (and no pacing).
  int32_t cc_type = 0;
  uint64_t send_cache_limit = 0x500000;
  // Per-packet lines at info severity instead of sensitive.
  bool packet_log = false;
  // Slower SACKs and statistics for weak devices.
  bool weak_tick = false;
  // Resend on a timer too, not only on SACKs.
  bool timeout_retrans = false;
  // Extra copies of every resent packet, clamped to 0..3.
  uint32_t extra_copies = 0;
};

struct FrameParams {
  uint16_t first_seq = 0;
  uint32_t timestamp = 0;
  int32_t message_type = 0;
};

class HandlerListener {
 public:
  virtual ~HandlerListener() = default;
  // One packet for the wire.
  virtual void OnSendPacket(const uint8_t* data, size_t size, int64_t now_ms) = 0;
  // One complete message of the peer.
  virtual void OnRecvFrame(uint32_t stream_id, const uint8_t* data, size_t size,
                           const FrameParams& params) = 0;
  // Every fragment of one sent message was acknowledged; reported once per
  // message. The caller's buffer is long gone, so no data is handed back.
  virtual void OnRemoteRecvSuccess(uint32_t stream_id, uint16_t first_seq, uint16_t last_seq,
                                   int64_t delay_ms) = 0;
  // The association came up for the first time.
  virtual void OnHandlerConnected() = 0;
  // Asked once, at construction.
  virtual HandlerConfig GetHandlerConfig() = 0;
};

class Handler;

// Shared by the fragments of one outgoing message; the last fragment to let
// go (on its acknowledgement) reports the message delivered.
struct FrameInfo {
  FrameInfo(Handler* handler, uint32_t stream_id, uint16_t first_seq, uint16_t last_seq,
            int64_t queue_time)
      : handler(handler), stream_id(stream_id), first_seq(first_seq), last_seq(last_seq),
        queue_time(queue_time) {}
  ~FrameInfo();
  FrameInfo(const FrameInfo&) = delete;
  FrameInfo& operator=(const FrameInfo&) = delete;

  Handler* const handler;
  const uint32_t stream_id;
  const uint16_t first_seq;
  const uint16_t last_seq;
  const int64_t queue_time;
};

// Byte counters of one direction and purpose, over the last second.
class ByteRate {
 public:
  void Add(int64_t now_ms, int64_t bytes) { window_.AddSample(now_ms, bytes); }
  // Bytes per second.
  double Rate(int64_t now_ms) { return window_.Rate(now_ms, 1); }

 private:
  rtc::SlidingWindowRate window_{1000};
};

class Session {
 public:
  enum Status : int32_t { kNew = 0, kConnecting = 1, kConnected = 2, kTimedOut = 3 };

  Session(uint32_t stream_id, bool ordered, bool reliable, int32_t status, int64_t now_ms);

  uint32_t stream_id() const { return stream_id_; }
  // The setting of the local side's messages.
  bool ordered() const { return ordered_; }
  bool reliable() const { return reliable_; }
  // The setting under which the peer's messages are delivered.
  bool receive_ordered() const { return receive_ordered_; }
  bool receive_reliable() const { return receive_reliable_; }
  int32_t status() const { return status_; }
  int32_t srtt() const { return srtt_; }
  uint64_t send_cache_bytes() const { return send_cache_bytes_; }
  size_t send_cache_size() const { return send_cache_.size(); }
  size_t receive_cache_size() const { return receive_cache_.size(); }
  uint16_t next_send_seq() const { return static_cast<uint16_t>(next_send_); }
  uint16_t next_deliver_seq() const { return static_cast<uint16_t>(next_deliver_); }
  uint16_t base_seq() const { return static_cast<uint16_t>(base_); }
  const std::vector<uint8_t>& bitmap() const { return bitmap_; }
  // Transmissions of the cached fragment with this sequence number, or -1.
  int64_t TransmissionsOf(uint16_t seq) const;

 private:
  friend class Handler;

  // Sequence numbers are kept unwrapped (64-bit) inside; the wire carries
  // their low 16 bits.
  int64_t Unwrap(uint16_t seq, int64_t reference) const {
    return reference + SeqDistance(seq, static_cast<uint16_t>(reference));
  }
  const uint32_t stream_id_;
  bool ordered_;
  bool reliable_;
  bool receive_ordered_;
  bool receive_reliable_;
  int32_t status_;

  // Send side.
  int64_t next_send_ = 0;
  int64_t highest_sent_ = -1;
  // No packet before this one is waiting for its first transmission.
  int64_t first_unsent_ = 0;
  std::map<int64_t, Packet> send_cache_;
  uint64_t send_cache_bytes_ = 0;
  int64_t last_sack_received_;
  int64_t first_packet_sent_ = 0;
  int32_t srtt_ = -1;
  int32_t in_flight_ = 0;
  int64_t newly_acked_bytes_ = 0;
  // The first fragment that announces a changed ordering; nothing after it is
  // sent before the peer has acknowledged it.
  absl::optional<int64_t> announced_change_;

  // Receive side.
  int64_t next_deliver_ = 0;
  int64_t base_ = 0;
  std::map<int64_t, Packet> receive_cache_;
  // Ordering changes announced by the peer, by the sequence number from which
  // they hold; applied when the next-to-deliver number reaches them.
  std::map<int64_t, bool> pending_ordering_;
  std::vector<uint8_t> bitmap_;
  Packet sack_;
  int64_t last_sack_sent_ = 0;
  bool sack_sent_ = false;
  int32_t received_since_sack_ = 0;
  absl::optional<uint32_t> last_remote_timestamp_;
  int64_t last_remote_arrival_ = 0;

  // Statistics.
  struct Counters {
    int64_t received = 0, first_time = 0, resent = 0, repeats = 0, too_old = 0;
  } counters_;
  ByteRate acked_rate_, queued_rate_, delivered_rate_, sent_rate_, received_rate_;
};

class Handler {
 public:
  enum Status : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2, kTimedOut = 3 };

  // `listener` must outlive the handler or be detached first; `clock` (not
  // owned) defaults to the system's monotonic clock.
  explicit Handler(HandlerListener* listener,
                   const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Sends a heartbeat at once when idle; the handler starts connecting, so
  // normally only logs.
  void ConnectRemote();
  // Queues one message. False (nothing queued) for a stream id of 1024 or
  // more, a message above kMaxMessageSize, an association that is not up, a
  // full send cache, or a setting that differs from the stream's while the
  // stream still has data in flight.
  bool SendFrame(uint32_t stream_id, int32_t message_type, bool ordered, bool reliable,
                 const uint8_t* data, size_t size, uint16_t* first_seq);
  // One packet from the peer; anything malformed is dropped.
  void ReceivePacket(const uint8_t* data, size_t size);
  // Heartbeats, SACK timers, pending sends; every 20 ms.
  void Tick();
  void DetachListener() { listener_ = nullptr; }

  int32_t status() const { return status_; }
  const Session* FindSession(uint32_t stream_id) const;
  int32_t last_rtt() const { return last_rtt_; }
  absl::optional<float> peer_loss() const { return peer_loss_; }
  uint32_t global_seq() const { return global_seq_; }
  int jitter_ms() const { return histogram_.Quantile(kJitterQuantileQ30) * 10; }
  const Bucket& bucket() const { return bucket_; }
  size_t session_count() const { return sessions_.size(); }
  // Received packets cached over all sessions.
  size_t receive_cached_packets() const { return receive_cached_; }
  const HandlerConfig& config() const { return config_; }

 private:
  friend struct FrameInfo;
  static constexpr int kJitterQuantileQ30 = 1041529569;

  struct Outgoing {
    Packet* packet;
    Session* session;  // null for association packets
  };

  int64_t Now() const { return clock_->NowMillis(); }
  void CheckThread() const;
  Session* GetSession(uint32_t stream_id);
  void SessionStep(Session* session, bool forced, int64_t now);
  void BuildSendList(Session* session, int64_t now, std::vector<Outgoing>* out);
  bool OfferSack(Session* session, uint32_t echo_timestamp, int64_t now);
  void ProcessSack(Session* session, const Packet& sack, int64_t now, std::vector<Outgoing>* out,
                   std::vector<std::shared_ptr<FrameInfo>>* released);
  void QueueResend(Session* session, Packet* packet, std::vector<Outgoing>* out);
  void StampAndSend(Packet* packet, int64_t now);
  void SendAll(const std::vector<Outgoing>& list, int64_t now);
  void MaybeAddLossReport(Packet* packet, int64_t now);
  void UpdateBitmap(Session* session, int64_t key);
  bool AcceptsIntoReceiveCache(const Session& session, int64_t key) const;
  bool NotePeerOrdering(Session* session, int64_t key, uint8_t config_flags);
  bool ApplyReachedOrdering(Session* session);
  void Deliver(Session* session, int64_t key, int64_t now);
  bool DeliverMessage(Session* session, int64_t start, int64_t now);
  void DeliverHeldMessages(Session* session, int64_t now);
  void PurgeDelivered(Session* session);
  void Heartbeat(int64_t now);
  void OnAckPacket(const Packet& packet, int64_t now);
  void UpdateJitter(uint32_t timestamp, int64_t now);
  void OnFrameReleased(const FrameInfo& frame);
  void LogStatistics(int64_t now);
  void ApplyRate(const CCResult& result, int64_t now);

  HandlerListener* listener_;
  const rtc::MonotonicClock* const clock_;
  rtc::Thread* const thread_;
  HandlerConfig config_;
  rtc::LoggingSeverity packet_severity_ = rtc::LS_SENSITIVE;
  int64_t sack_interval_holes_ms_ = 10;
  int64_t sack_interval_idle_ms_ = 50;
  int64_t stats_interval_ms_ = 5000;
  bool tearing_down_ = false;

  int32_t status_ = kConnecting;
  std::map<uint32_t, std::unique_ptr<Session>> sessions_;
  size_t peer_sessions_ = 0;
  size_t receive_cached_ = 0;
  int64_t last_heartbeat_sent_ = 0;
  int64_t last_heartbeat_ack_ = 0;
  bool heartbeat_ack_built_ = false;
  Packet heartbeat_ack_;
  uint32_t global_seq_ = 0;

  // Loss window over the peer's global sequence numbers.
  absl::optional<uint32_t> loss_lowest_, loss_highest_, loss_last_, loss_largest_jump_;
  uint32_t loss_count_ = 0;
  absl::optional<int64_t> last_loss_report_;

  internal::DelayHistogram histogram_{1000, 32604, 2.0};
  absl::optional<uint32_t> previous_remote_timestamp_;
  int64_t previous_arrival_ = 0;
  absl::optional<uint32_t> newest_remote_timestamp_;
  int64_t newest_remote_arrival_ = 0;

  int32_t last_rtt_ = -1;
  absl::optional<float> peer_loss_;
  std::unique_ptr<CCInterface> controller_;
  Bucket bucket_;
  bool first_message_seen_ = false;
  int64_t round_start_ = 0;
  bool round_sampled_ = false;
  int64_t last_stats_log_ = 0;

  ByteRate acked_rate_, input_rate_, output_rate_, send_rate_, receive_rate_;
};

}  // namespace QZSctp

#endif  // MEDIA_SCTP_QZSCTP_QZSCTP_HANDLER_H_
