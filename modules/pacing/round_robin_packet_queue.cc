/*
 * Implements the pacer's queue. The list rtp_packets_ owns every packet, each stream keeps a heap
 * of QueuedPacket handles that point into that list, and stream_priorities_ orders the scheduled
 * streams by priority and then by bytes sent. Push stores a packet, schedules or promotes its
 * stream, and updates the queue-time totals. BeginPop moves the first stream's top handle into
 * pop_packet_, and CancelPop or FinalizePop must follow before the next BeginPop. FinalizePop
 * reschedules the stream under its new byte count, which is how streams take turns. Queue time
 * builds up step by step in UpdateQueueTime, with paused spans kept apart in pause_time_sum_.
 */
#include "modules/pacing/round_robin_packet_queue.h"

#include <algorithm>
#include <utility>

#include "rtc_base/checks.h"

namespace vrtc {
namespace {
// An idle stream rejoins at most this many bytes behind the busiest one.
constexpr DataSize kMaxLeadingSize = DataSize::Bytes(1400);
}  // namespace

// Copies the identifying fields out at push time, so ordering and accounting still work after
// ReleasePacket moves the packet away. Only video retransmissions count as retransmissions here.
RoundRobinPacketQueue::QueuedPacket::QueuedPacket(
    int priority, Timestamp enqueue_time, uint64_t enqueue_order,
    std::multiset<Timestamp>::iterator enqueue_time_it,
    std::list<std::unique_ptr<RtpPacketToSend>>::iterator packet_it, DataSize size)
    : type_(*(*packet_it)->packet_type()),
      priority_(priority),
      ssrc_((*packet_it)->Ssrc()),
      sequence_number_((*packet_it)->SequenceNumber()),
      capture_time_ms_((*packet_it)->capture_time_ms()),
      enqueue_time_(enqueue_time),
      size_(size),
      is_retransmission_(type_ == RtpPacketToSend::Type::kVideoRetransmission),
      enqueue_order_(enqueue_order),
      enqueue_time_it_(enqueue_time_it),
      packet_it_(packet_it) {}

// std::priority_queue puts the greatest element on top, so the tests are inverted: a lower
// priority number, a retransmission, or an earlier enqueue_order wins. With orders 0 and 2 at
// equal priority, order 2 compares as less and order 0 leaves first.
bool RoundRobinPacketQueue::QueuedPacket::operator<(const QueuedPacket& other) const {
  if (priority_ != other.priority_) return priority_ > other.priority_;
  if (is_retransmission_ != other.is_retransmission_) return other.is_retransmission_;
  return enqueue_order_ > other.enqueue_order_;
}

RtpPacketToSend* RoundRobinPacketQueue::QueuedPacket::RtpPacket() const {
  return packet_it_ ? (*packet_it_)->get() : nullptr;
}

std::unique_ptr<RtpPacketToSend> RoundRobinPacketQueue::QueuedPacket::ReleasePacket() {
  if (!packet_it_) return nullptr;
  // Moves the packet out of its list node and leaves a null unique_ptr there. The node itself is
  // erased in FinalizePop.
  return std::move(**packet_it_);
}

RoundRobinPacketQueue::Stream::Stream() : size(DataSize::Zero()), ssrc(0) {}
RoundRobinPacketQueue::Stream::Stream(const Stream&) = default;
RoundRobinPacketQueue::Stream::~Stream() = default;

RoundRobinPacketQueue::RoundRobinPacketQueue(Timestamp start_time,
                                             const VrtcKeyValueConfig* field_trials)
    : time_last_updated_(start_time),
      max_size_(kMaxLeadingSize),
      include_overhead_(field_trials != nullptr &&
                        field_trials->Lookup("VRTC-SendSideBwe-WithOverhead") == "Enabled") {}

RoundRobinPacketQueue::~RoundRobinPacketQueue() = default;

void RoundRobinPacketQueue::Push(int priority, Timestamp enqueue_time, uint64_t enqueue_order,
                                 std::unique_ptr<RtpPacketToSend> packet) {
  RTC_CHECK(packet->packet_type()) << "packet->packet_type()";
  DataSize size = DataSize::Bytes(static_cast<int64_t>(packet->payload_size() + packet->padding_size()));
  if (include_overhead_) size += DataSize::Bytes(static_cast<int64_t>(packet->headers_size()));

  // List iterators survive other inserts and erases, so begin() names this packet for its whole
  // stay.
  rtp_packets_.push_front(std::move(packet));
  // The multiset of enqueue times lets OldestEnqueueTime read the minimum directly, even when
  // several packets share a time.
  QueuedPacket queued(priority, enqueue_time, enqueue_order, enqueue_times_.insert(enqueue_time),
                      rtp_packets_.begin(), size);

  auto stream_it = streams_.find(queued.ssrc());
  if (stream_it == streams_.end()) {
    stream_it = streams_.emplace(queued.ssrc(), Stream()).first;
    stream_it->second.priority_it = stream_priorities_.end();
    stream_it->second.ssrc = queued.ssrc();
  }
  Stream* stream = &stream_it->second;

  if (stream->priority_it == stream_priorities_.end()) {
    // The stream was not scheduled: it waits its turn by the bytes it sent.
    RTC_DCHECK(!IsSsrcScheduled(stream->ssrc)) << "!IsSsrcScheduled(stream->ssrc)";
    Schedule(stream, priority);
  } else if (priority < stream->priority_it->first.priority) {
    // A more urgent packet moves the whole stream up.
    stream_priorities_.erase(stream->priority_it);
    Schedule(stream, priority);
  }
  RTC_CHECK(stream->priority_it != stream_priorities_.end())
      << "stream->priority_it != stream_priorities_.end()";

  // Brings queue_time_sum_ up to now before size_packets_ grows, so the new packet is not credited
  // with time before it arrived.
  UpdateQueueTime(enqueue_time);
  // Shifting by the pause total so far lets FinalizePop remove exactly this packet's unpaused
  // wait. Pushed at 1100 after 1000 ms of pause, it stores 100. After resuming at 1200 (pause
  // total 1100), an update at 1300 gives 1300 - 100 - 1100 = 100 ms.
  queued.SubtractPauseTime(pause_time_sum_);

  size_packets_ += 1;
  size_ += queued.size();
  stream->packet_queue.push(queued);
}

RoundRobinPacketQueue::QueuedPacket* RoundRobinPacketQueue::BeginPop() {
  RTC_CHECK(!pop_packet_ && !pop_stream_) << "!pop_packet_ && !pop_stream_";
  RTC_CHECK(!stream_priorities_.empty()) << "!stream_priorities_.empty()";
  // The first stream in stream_priorities_ has the lowest priority number and, among equals, the
  // fewest bytes sent. Its entry stays there until FinalizePop.
  auto stream_info_it = streams_.find(stream_priorities_.begin()->second);
  RTC_CHECK(stream_info_it != streams_.end()) << "stream_info_it != streams_.end()";
  RTC_CHECK(stream_info_it->second.priority_it == stream_priorities_.begin())
      << "stream_info_it->second.priority_it == stream_priorities_.begin()";
  RTC_CHECK(!stream_info_it->second.packet_queue.empty())
      << "!stream_info_it->second.packet_queue.empty()";
  pop_stream_ = &stream_info_it->second;
  // The handle is copied out and removed from the heap, so Pushes to the same stream during the
  // pop cannot disturb it.
  pop_packet_.emplace(pop_stream_->packet_queue.top());
  pop_stream_->packet_queue.pop();
  return &*pop_packet_;
}

void RoundRobinPacketQueue::CancelPop() {
  RTC_CHECK(pop_packet_ && pop_stream_) << "pop_packet_ && pop_stream_";
  // Returns the handle to its heap. The scheduling entry is left as it is, so a more urgent stream
  // pushed meanwhile goes first on the next BeginPop.
  pop_stream_->packet_queue.push(*pop_packet_);
  pop_packet_.reset();
  pop_stream_ = nullptr;
}

void RoundRobinPacketQueue::FinalizePop() {
  if (Empty()) return;
  RTC_CHECK(pop_packet_ && pop_stream_) << "pop_packet_ && pop_stream_";
  Stream* stream = pop_stream_;
  QueuedPacket& packet = *pop_packet_;

  // The stream's key holds its old byte count, so it leaves the schedule and is re-entered below
  // if packets remain.
  stream_priorities_.erase(stream->priority_it);
  stream->priority_it = stream_priorities_.end();

  // queue_time_sum_ is current as of time_last_updated_, so this removes only what this packet
  // added.
  queue_time_sum_ -= time_last_updated_ - packet.enqueue_time() - pause_time_sum_;

  RTC_CHECK(packet.enqueue_time_it_ != enqueue_times_.end())
      << "packet.EnqueueTimeIterator() != enqueue_times_.end()";
  enqueue_times_.erase(packet.enqueue_time_it_);
  if (packet.packet_it_) rtp_packets_.erase(*packet.packet_it_);

  // A stream that was idle rejoins at most one packet's lead behind the
  // busiest stream rather than with an unbounded head start.
  stream->size = std::max(stream->size + packet.size(), max_size_ - kMaxLeadingSize);
  // max_size_ tracks the busiest stream. After 20000 bytes from one stream, a new stream's first
  // 100-byte pop sets its size to max(100, 18600) = 18600, about 1400 bytes behind.
  max_size_ = std::max(max_size_, stream->size);

  size_ -= packet.size();
  size_packets_ -= 1;
  // Once the last packet leaves, the subtractions must have cancelled every added wait exactly.
  RTC_CHECK(size_packets_ > 0 || queue_time_sum_ == TimeDelta::Zero())
      << "size_packets_ > 0 || queue_time_sum_ == TimeDelta::Zero()";

  // Rescheduled under its top packet's priority and its new byte count, behind equal-priority
  // streams that have sent less.
  if (!stream->packet_queue.empty()) Schedule(stream, stream->packet_queue.top().priority());

  pop_packet_.reset();
  pop_stream_ = nullptr;
}

bool RoundRobinPacketQueue::Empty() const {
  // Checks that the schedule and the packet count agree. Emptiness itself is judged by the
  // schedule.
  RTC_CHECK((!stream_priorities_.empty() && size_packets_ > 0) ||
            (stream_priorities_.empty() && size_packets_ == 0))
      << "(!stream_priorities_.empty() && size_packets_ > 0) || (stream_priorities_.empty() && "
         "size_packets_ == 0)";
  return stream_priorities_.empty();
}

Timestamp RoundRobinPacketQueue::OldestEnqueueTime() const {
  if (Empty()) return Timestamp::MinusInfinity();
  RTC_CHECK(!enqueue_times_.empty()) << "!enqueue_times_.empty()";
  return *enqueue_times_.begin();
}

TimeDelta RoundRobinPacketQueue::AverageQueueTime() const {
  if (Empty()) return TimeDelta::Zero();
  // Integer division of the summed unpaused waits by the packet count.
  return queue_time_sum_ / static_cast<int64_t>(size_packets_);
}

void RoundRobinPacketQueue::UpdateQueueTime(Timestamp now) {
  RTC_CHECK(now >= time_last_updated_)
      << "now >= time_last_updated_ (" << now.us() << " us < " << time_last_updated_.us() << " us)";
  if (now == time_last_updated_) return;
  const TimeDelta delta = now - time_last_updated_;
  // While paused, time goes only to pause_time_sum_. Otherwise each queued packet accrues delta,
  // so 3 packets over 10 ms add 30 ms.
  if (paused_) {
    pause_time_sum_ += delta;
  } else {
    queue_time_sum_ += delta * static_cast<int64_t>(size_packets_);
  }
  time_last_updated_ = now;
}

void RoundRobinPacketQueue::SetPauseState(bool paused, Timestamp now) {
  // Setting the same state again is ignored. Time up to now is booked under the old state before
  // the switch.
  if (paused_ == paused) return;
  UpdateQueueTime(now);
  paused_ = paused;
}

void RoundRobinPacketQueue::Schedule(Stream* stream, int priority) {
  // The multimap keeps equal keys, so streams with the same priority and byte count each get an
  // entry. The stored iterator allows direct erase.
  stream->priority_it = stream_priorities_.emplace(StreamPrioKey(priority, stream->size), stream->ssrc);
}

bool RoundRobinPacketQueue::IsSsrcScheduled(uint32_t ssrc) const {
  // A linear scan, which Push calls only inside a debug check.
  for (const auto& entry : stream_priorities_) {
    if (entry.second == ssrc) return true;
  }
  return false;
}

}  // namespace vrtc
