// The pacer's packet queue. Packets leave in order of queue priority; among
// streams of equal priority the stream that has sent the fewest bytes goes
// next, so one high-rate stream cannot starve the others. Within a stream the
// order is priority, then retransmissions, then arrival.
//
// Taking a packet out has three steps because the pacer releases its lock
// while the packet is sent:
//
//   vrtc::RoundRobinPacketQueue queue(now, /*field_trials=*/nullptr);
//   queue.Push(/*priority=*/2, now, /*enqueue_order=*/0, std::move(packet));
//   vrtc::RoundRobinPacketQueue::QueuedPacket* next = queue.BeginPop();
//   if (!budget_left) {
//     queue.CancelPop();                       // stays queued, in place
//   } else {
//     Send(next->ReleasePacket());
//     queue.FinalizePop();                     // totals and turns move on
//   }
//
// Not thread-safe: the pacer calls it under its own lock.
#ifndef MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_
#define MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <queue>
#include <set>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace vrtc {

class RoundRobinPacketQueue {
 public:
  // With a view in which "VRTC-SendSideBwe-WithOverhead" is "Enabled",
  // queued sizes count the RTP header too; without a view they never do.
  RoundRobinPacketQueue(Timestamp start_time, const VrtcKeyValueConfig* field_trials);
  ~RoundRobinPacketQueue();
  RoundRobinPacketQueue(const RoundRobinPacketQueue&) = delete;
  RoundRobinPacketQueue& operator=(const RoundRobinPacketQueue&) = delete;

  class QueuedPacket {
   public:
    QueuedPacket(int priority, Timestamp enqueue_time, uint64_t enqueue_order,
                 std::multiset<Timestamp>::iterator enqueue_time_it,
                 std::list<std::unique_ptr<RtpPacketToSend>>::iterator packet_it,
                 DataSize size);

    // The heap order: true when `other` should leave first.
    bool operator<(const QueuedPacket& other) const;

    int priority() const { return priority_; }
    RtpPacketToSend::Type type() const { return type_; }
    uint32_t ssrc() const { return ssrc_; }
    uint16_t sequence_number() const { return sequence_number_; }
    int64_t capture_time_ms() const { return capture_time_ms_; }
    // With the pause time before the push taken off.
    Timestamp enqueue_time() const { return enqueue_time_; }
    DataSize size() const { return size_; }
    bool is_retransmission() const { return is_retransmission_; }
    uint64_t enqueue_order() const { return enqueue_order_; }
    // The packet, still owned by the queue (null once released).
    RtpPacketToSend* RtpPacket() const;
    // Hands the packet over; the queue keeps the entry until FinalizePop.
    std::unique_ptr<RtpPacketToSend> ReleasePacket();

   private:
    friend class RoundRobinPacketQueue;
    void SubtractPauseTime(TimeDelta pause_time_sum) { enqueue_time_ = enqueue_time_ - pause_time_sum; }

    RtpPacketToSend::Type type_;
    int priority_;
    uint32_t ssrc_;
    uint16_t sequence_number_;
    int64_t capture_time_ms_;
    Timestamp enqueue_time_;
    DataSize size_;
    bool is_retransmission_;
    uint64_t enqueue_order_;
    std::multiset<Timestamp>::iterator enqueue_time_it_;
    absl::optional<std::list<std::unique_ptr<RtpPacketToSend>>::iterator> packet_it_;
  };

  void Push(int priority, Timestamp enqueue_time, uint64_t enqueue_order,
            std::unique_ptr<RtpPacketToSend> packet);
  // The packet to send next; the queue must not be empty and no pop may be
  // in progress.
  QueuedPacket* BeginPop();
  void CancelPop();
  void FinalizePop();

  bool Empty() const;
  size_t SizeInPackets() const { return size_packets_; }
  DataSize Size() const { return size_; }
  // Minus infinity when empty.
  Timestamp OldestEnqueueTime() const;
  // Mean time the queued packets have spent in the queue while not paused,
  // up to the last update.
  TimeDelta AverageQueueTime() const;
  void UpdateQueueTime(Timestamp now);
  void SetPauseState(bool paused, Timestamp now);

 private:
  struct StreamPrioKey {
    StreamPrioKey(int priority, DataSize size) : priority(priority), size(size) {}
    bool operator<(const StreamPrioKey& other) const {
      if (priority != other.priority) return priority < other.priority;
      return size < other.size;
    }
    const int priority;
    const DataSize size;
  };

  struct Stream {
    Stream();
    Stream(const Stream&);
    virtual ~Stream();

    // Bytes sent from this stream, for turn-taking.
    DataSize size;
    uint32_t ssrc;
    std::priority_queue<QueuedPacket> packet_queue;
    // Its entry in stream_priorities_, or the end when not scheduled.
    std::multimap<StreamPrioKey, uint32_t>::iterator priority_it;
  };

  void Schedule(Stream* stream, int priority);
  bool IsSsrcScheduled(uint32_t ssrc) const;

  Timestamp time_last_updated_;
  absl::optional<QueuedPacket> pop_packet_;
  Stream* pop_stream_ = nullptr;
  bool paused_ = false;
  size_t size_packets_ = 0;
  DataSize size_ = DataSize::Zero();
  DataSize max_size_;
  TimeDelta queue_time_sum_ = TimeDelta::Zero();
  TimeDelta pause_time_sum_ = TimeDelta::Zero();
  std::multimap<StreamPrioKey, uint32_t> stream_priorities_;
  std::map<uint32_t, Stream> streams_;
  std::multiset<Timestamp> enqueue_times_;
  std::list<std::unique_ptr<RtpPacketToSend>> rtp_packets_;
  const bool include_overhead_;
};

}  // namespace vrtc

#endif  // MODULES_PACING_ROUND_ROBIN_PACKET_QUEUE_H_
