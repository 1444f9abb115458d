/*
 * Carries messages between two ends over a packet channel, one Handler per association. SendFrame
 * cuts each message into numbered fragments in the stream's send cache. SessionStep, BuildSendList
 * and ProcessSack move them out through StampAndSend to the listener, within a pacing bucket whose
 * rate a congestion controller sets. ReceivePacket answers heartbeats, feeds RTT and loss samples
 * back, stores DATA in the receive cache and has Deliver and DeliverMessage rebuild whole messages
 * for the listener. Every entry point must run on the constructing thread, and Tick must be called
 * periodically to drive heartbeats, timeouts, pending SACKs and paced sends. A FrameInfo shared by
 * a message's fragments reports success once the send cache lets go of all of them.
 */
#include "media/sctp/qzsctp/qzsctp_handler.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/thread.h"

namespace QZSctp {
namespace {

// Minimum gap between sends of a connecting stream's first packet, and between sends of an
// unacknowledged ordering-change fragment.
constexpr int64_t kConnectingResendMs = 50;
// Silence after which a connected session (no SACK) or the handler (no heartbeat ack) is marked
// timed out.
constexpr int64_t kTimeoutMs = 10000;
// Heartbeat period while connecting or timed out; the slow one below is used otherwise.
constexpr int64_t kHeartbeatFastMs = 40;
constexpr int64_t kHeartbeatSlowMs = 500;
// Number of packets stored since the last SACK that forces a new SACK even before the interval has
// passed.
constexpr int32_t kForcedSackPackets = 500;
// A loss report goes out when this much time has passed since the last one, or when enough packets
// were counted (see MaybeAddLossReport).
constexpr int64_t kLossReportIntervalMs = 500;
constexpr uint32_t kLossReportMinPackets = 200;
// Rate the pacing bucket starts at when the first message is queued and a controller exists.
constexpr int64_t kPacingStartRate = 102400;

// Renders at most `limit` bytes of a SACK bitmap as bits, most significant first, for logs; e.g.
// {0xA0} gives "10100000".
std::string BitmapText(const std::vector<uint8_t>& bitmap, size_t limit) {
  if (bitmap.empty()) return "Empty";
  std::string text;
  for (size_t i = 0; i < bitmap.size() && i < limit; ++i)
    for (int bit = 7; bit >= 0; --bit) text += ((bitmap[i] >> bit) & 1) ? '1' : '0';
  return text;
}

}  // namespace

// Runs when the last shared reference from the message's fragments goes, so the listener hears of
// the message once, however many fragments it had.
FrameInfo::~FrameInfo() {
  if (handler != nullptr) handler->OnFrameReleased(*this);
}

// The receive-side settings start as the local ones; for a stream the peer opened they are the
// peer's announced flags. last_sack_received_ starts at now, so the session timeout counts from
// creation.
Session::Session(uint32_t stream_id, bool ordered, bool reliable, int32_t status, int64_t now_ms)
    : stream_id_(stream_id), ordered_(ordered), reliable_(reliable), receive_ordered_(ordered),
      receive_reliable_(reliable), status_(status), last_sack_received_(now_ms) {}

// Maps the 16-bit number to a cache key relative to the lowest cached key and returns how often
// that packet was sent, or -1 when it is not cached (also when the cache is empty).
int64_t Session::TransmissionsOf(uint16_t seq) const {
  if (send_cache_.empty()) return -1;
  const int64_t key = Unwrap(seq, send_cache_.begin()->first);
  auto it = send_cache_.find(key);
  return it == send_cache_.end() ? -1 : it->second.count;
}

// Binds the handler to the creating thread. The config is read once here; weak_tick stretches the
// SACK and statistics intervals so that Tick does less work.
Handler::Handler(HandlerListener* listener, const rtc::MonotonicClock* clock)
    : listener_(listener), clock_(clock), thread_(rtc::Thread::Current()) {
  RTC_CHECK(thread_ != nullptr);
  config_ = listener_->GetHandlerConfig();
  // Each timed or SACK-driven resend goes out 1 + extra_copies times (QueueResend), so the clamp
  // bounds that fan-out.
  config_.extra_copies = std::min(config_.extra_copies, kMaxExtraCopies);
  // Per-packet logs show at INFO only when packet_log is set.
  packet_severity_ = config_.packet_log ? rtc::LS_INFO : rtc::LS_SENSITIVE;
  if (config_.weak_tick) {
    sack_interval_holes_ms_ = 100;
    sack_interval_idle_ms_ = 250;
    stats_interval_ms_ = 20000;
  }
  controller_ = CreateController(config_.cc_type);
}

// tearing_down_ must be set before the caches go: destroying their FrameInfo references reaches
// OnFrameReleased, which then returns without calling the listener.
Handler::~Handler() {
  // Messages still cached were not delivered: nobody is told they were.
  tearing_down_ = true;
  sessions_.clear();
}

// Logs both threads before the check aborts, so the message shows which thread was wrong.
void Handler::CheckThread() const {
  if (!thread_->IsCurrent()) {
    RTC_LOG(LS_ERROR) << "[QzSCTP] Handler:" << this << " CurrentThread:" << rtc::Thread::Current()
                      << " Should On:" << thread_;
  }
  RTC_CHECK(thread_->IsCurrent()) << "thread_->IsCurrent()";
}

const Session* Handler::FindSession(uint32_t stream_id) const {
  auto it = sessions_.find(stream_id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

Session* Handler::GetSession(uint32_t stream_id) {
  auto it = sessions_.find(stream_id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Only valid from kIdle. The heartbeat ack that answers this probe moves the handler to kConnected
// in ReceivePacket. Until then, Heartbeat repeats the probe every kHeartbeatFastMs.
void Handler::ConnectRemote() {
  CheckThread();
  if (status_ != kIdle) {
    RTC_LOG(LS_INFO) << "[QzSCTP] Handler:" << this << " ConnectRemote status error:" << status_;
    return;
  }
  status_ = kConnecting;
  const int64_t now = Now();
  Packet heartbeat = Packet::MakeAssociationPacket(kPacketHeartbeat, 0);
  StampAndSend(&heartbeat, now);
  last_heartbeat_sent_ = now;
  RTC_LOG(LS_INFO) << "[QzSCTP] Handler:" << this << " ConnectRemote";
}

// Queues a message and tries to send at once. Every refusal returns false before any fragment is
// cached; at most an empty session is created. On success *first_seq gets the 16-bit number of the
// first fragment.
bool Handler::SendFrame(uint32_t stream_id, int32_t message_type, bool ordered, bool reliable,
                        const uint8_t* data, size_t size, uint16_t* first_seq) {
  CheckThread();
  if (stream_id >= kMaxStreamId) {
    RTC_LOG(LS_WARNING) << "Sid:" << stream_id << " Send Failed: sid more than max" << kMaxStreamId;
    return false;
  }
  if (size > kMaxMessageSize) {
    // Refused before anything is cut: the peer would never take it whole.
    RTC_LOG(LS_WARNING) << "Sid:" << stream_id << " Send Failed: size " << size
                        << " more than max" << kMaxMessageSize;
    return false;
  }
  // Sending is still accepted while timed out; fragments wait in the cache until the peer answers
  // again.
  if (status_ != kConnected && status_ != kTimedOut) {
    RTC_LOG(LS_WARNING) << "Sid:" << stream_id << " Send Failed: Handler Status Error:" << status_;
    return false;
  }
  const int64_t now = Now();
  Session* session = GetSession(stream_id);
  if (session == nullptr) {
    auto created = std::make_unique<Session>(stream_id, ordered, reliable, Session::kNew, now);
    session = created.get();
    sessions_[stream_id] = std::move(created);
  }
  // Only bytes already cached are compared with the limit, so a message accepted just under it can
  // take the cache past the limit by up to its own size.
  if (session->send_cache_bytes_ >= config_.send_cache_limit) {
    RTC_LOG(LS_WARNING) << "Sid:" << stream_id << " Session Cache Fulled:"
                        << session->send_cache_bytes_ << "->" << config_.send_cache_limit;
    return false;
  }
  // A stream id may be reused with another setting once nothing of the old
  // one is in flight; until then the message is refused, never mixed in. The
  // peer hears of the change through the configuration entry on the next
  // message's first fragment; a change of ordering also holds everything
  // after that fragment back until the peer has it (see SessionStep).
  // An empty message sends nothing, so it cannot carry a change either.
  const bool announce =
      size > 0 && (session->ordered_ != ordered || session->reliable_ != reliable);
  if (announce) {
    if (!session->send_cache_.empty()) {
      RTC_LOG(LS_WARNING) << "Sid:" << stream_id << " Send Failed: config mismatch ordered:"
                          << session->ordered_ << "->" << ordered << " reliable:"
                          << session->reliable_ << "->" << reliable;
      return false;
    }
    RTC_LOG(LS_INFO) << "Sid:" << stream_id << " Config Change ordered:" << session->ordered_
                     << "->" << ordered << " reliable:" << session->reliable_ << "->"
                     << reliable << " From Seq:" << static_cast<uint16_t>(session->next_send_);
    // A stream that is still new or connecting needs no announcement held apart: its first packet
    // always carries the config (SessionStep), and nothing else goes until it is acknowledged.
    if (session->ordered_ != ordered && session->status_ != Session::kNew &&
        session->status_ != Session::kConnecting) {
      session->announced_change_ = session->next_send_;
    }
    session->ordered_ = ordered;
    session->reliable_ = reliable;
  }

  // Ceiling division: a message of 2.5 fragment payloads needs 3 fragments, numbered
  // first..first+2. Size 0 gives no fragment and last == first, and no number is used up.
  const uint16_t first = static_cast<uint16_t>(session->next_send_);
  const size_t fragments = (size + kMaxFragmentPayload - 1) / kMaxFragmentPayload;
  const uint16_t last = static_cast<uint16_t>(first + (fragments == 0 ? 0 : fragments - 1));
  if (fragments > 0) {
    // One FrameInfo is shared by all fragments; its destructor fires only after every fragment has
    // dropped it.
    auto frame = std::make_shared<FrameInfo>(this, stream_id, first, last, now);
    for (size_t i = 0; i < fragments; ++i) {
      const size_t offset = i * kMaxFragmentPayload;
      const size_t chunk = std::min(kMaxFragmentPayload, size - offset);
      uint8_t flags = 0;
      if (i == 0) flags |= kFirstFragment;
      if (i + 1 == fragments) flags |= kLastFragment;
      // Keys are 64-bit and never wrap; the wire carries only the low 16 bits.
      const int64_t key = session->next_send_++;
      Packet packet = Packet::MakeDataFragment(static_cast<uint16_t>(key), stream_id, flags,
                                               message_type, static_cast<uint32_t>(now),
                                               data + offset, chunk);
      // Only the first fragment carries the config entry, so the peer learns the change from the
      // point where the new message starts.
      if (announce && i == 0) packet.SetSessionConfig(ordered, reliable, false);
      packet.frame = frame;
      session->send_cache_.emplace(key, std::move(packet));
    }
  }
  // The full size is added here; ProcessSack subtracts each fragment's body size as it leaves the
  // cache, so the two balance out.
  session->send_cache_bytes_ += size;
  session->queued_rate_.Add(now, static_cast<int64_t>(size));
  input_rate_.Add(now, static_cast<int64_t>(size));
  RTC_LOG_V(packet_severity_) << "Sid:" << stream_id << " Handler:" << this << " SendFrame:"
                              << first << "-" << last << " SendSize:" << size
                              << " PPid:" << message_type
                              << " SendCache:" << session->send_cache_bytes_;
  // Pacing starts with the first message: at kPacingStartRate under a controller, disabled without
  // one. The first round for bandwidth sampling starts here too.
  if (!first_message_seen_) {
    first_message_seen_ = true;
    round_start_ = now;
    round_sampled_ = false;
    if (controller_)
      bucket_.SetRate(kPacingStartRate, now);
    else
      bucket_.Disable();
  }
  // forced lets a kNew session send its first packet now; Tick passes false, so a new stream only
  // starts from SendFrame.
  SessionStep(session, /*forced=*/true, now);
  if (first_seq != nullptr) *first_seq = first;
  return true;
}

// Drives one stream. A new or connecting stream sends only its lowest cached packet, at most once
// per kConnectingResendMs, until a SACK (or the peer's own first packet) connects it. A connected
// or timed-out stream checks its timeout and re-offers a SACK. A connected one also sends either
// the pending ordering-change fragment or whatever BuildSendList allows. Delivered receive entries
// are purged in every state.
void Handler::SessionStep(Session* session, bool forced, int64_t now) {
  std::vector<Outgoing> out;
  if (session->status_ == Session::kNew || session->status_ == Session::kConnecting) {
    if ((session->status_ == Session::kConnecting || forced) &&
        now - session->first_packet_sent_ > kConnectingResendMs && !session->send_cache_.empty()) {
      auto first = session->send_cache_.begin();
      Packet& packet = first->second;
      packet.SetSessionConfig(session->ordered_, session->reliable_, false);
      ++packet.count;
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                  << " SendFirstPacket:" << packet.session_seq()
                                  << " SendCnt:" << packet.count;
      if (session->status_ != Session::kConnecting) {
        RTC_LOG(LS_INFO) << "Sid:" << session->stream_id_ << " Status Change:" << session->status_
                         << "->" << Session::kConnecting;
        session->status_ = Session::kConnecting;
      }
      // Counted as sent, so that the SACK that acknowledges it is accepted.
      session->highest_sent_ = std::max(session->highest_sent_, first->first);
      session->first_packet_sent_ = now;
      session->sent_rate_.Add(now, packet.length());
      // Sent directly, outside the pacing bucket and the out list.
      StampAndSend(&packet, now);
    }
  } else {
    // Only kConnected can time out here; a SACK in ReceivePacket brings kTimedOut back.
    if (session->status_ == Session::kConnected && now >= session->last_sack_received_ + kTimeoutMs) {
      session->status_ = Session::kTimedOut;
      RTC_LOG(LS_WARNING) << "Sid:" << session->stream_id_ << " TimeOut";
    }
    // The echo is the peer's newest timestamp advanced by how long it was held here. Example:
    // stamped 5000 by the peer, arrived 30 ms ago, echo 5030, so the peer's now minus echo leaves
    // out the hold time. No SACK is offered before the first one went with a stored packet.
    if (session->last_remote_timestamp_ && session->sack_sent_) {
      const uint32_t echo = *session->last_remote_timestamp_ +
                            static_cast<uint32_t>(now - session->last_remote_arrival_);
      if (OfferSack(session, echo, now)) out.push_back({&session->sack_, session});
    }
    if (session->status_ == Session::kConnected) {
      // While the peer has not acknowledged a change of ordering, only the announcing fragment is
      // sent (unpaced), and resends are kConnectingResendMs apart.
      if (session->announced_change_) {
        // Only the announcing fragment goes, as a connecting stream's first
        // packet does, until the peer acknowledges it.
        auto first = session->send_cache_.find(*session->announced_change_);
        if (first != session->send_cache_.end() && !first->second.done &&
            (first->second.count == 0 ||
             now - session->first_packet_sent_ > kConnectingResendMs)) {
          Packet& packet = first->second;
          if (packet.count > 0 && packet.type() == kPacketData) packet.set_type(kPacketDataResent);
          ++packet.count;
          session->highest_sent_ = std::max(session->highest_sent_, first->first);
          session->first_packet_sent_ = now;
          session->sent_rate_.Add(now, packet.length());
          RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                      << " SendConfigChange:" << packet.session_seq()
                                      << " SendCnt:" << packet.count;
          out.push_back({&packet, session});
        }
      } else {
        BuildSendList(session, now, &out);
      }
    }
    SendAll(out, now);
  }
  PurgeDelivered(session);
}

// Delivered packets at or after next_deliver_ stay so that repeats are still recognized.
// receive_cached_ counts across all sessions and must fall with each erase.
void Handler::PurgeDelivered(Session* session) {
  // Delivered packets before the next one to deliver are no longer needed;
  // delivered packets beyond it still tell repeats apart.
  auto& cache = session->receive_cache_;
  while (!cache.empty() && cache.begin()->first < session->next_deliver_ &&
         cache.begin()->second.done) {
    cache.erase(cache.begin());
    --receive_cached_;
  }
}

// Builds the paced send list. Never-sent packets go while the bucket grants. With timeout_retrans,
// sent packets whose RTO has passed are resent too. A refused grant stops the walk. For a new
// packet, first_unsent_ remembers where to resume; a full walk sets it to next_send_. in_flight_
// is recomputed on every call.
void Handler::BuildSendList(Session* session, int64_t now, std::vector<Outgoing>* out) {
  auto& cache = session->send_cache_;
  session->in_flight_ = 0;
  auto it = cache.begin();
  if (!config_.timeout_retrans) {
    // Without timed resends only never-sent packets can go, and they all lie
    // at or after the first one not yet sent: skip the sent ones instead of
    // walking a cache of thousands at every message.
    if (!cache.empty()) {
      // Here in_flight_ is the span from the lowest cached key to highest_sent_,
      // acknowledged-but-cached packets included.
      session->in_flight_ = static_cast<int32_t>(
          std::max<int64_t>(0, session->highest_sent_ - cache.begin()->first + 1));
    }
    it = cache.lower_bound(session->first_unsent_);
  }
  for (; it != cache.end(); ++it) {
    const int64_t key = it->first;
    Packet& packet = it->second;
    if (packet.done) continue;
    if (packet.count == 0) {
      if (!bucket_.Request(packet.length(), now)) {
        RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                    << " SendData Bandwidth Full:" << bucket_.budget()
                                    << " Seq:" << packet.session_seq();
        session->first_unsent_ = key;
        return;
      }
      session->highest_sent_ = std::max(session->highest_sent_, key);
      ++packet.count;
      ++session->in_flight_;
      out->push_back({&packet, session});
      session->sent_rate_.Add(now, packet.length());
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " SendData Send "
                                  << packet.session_seq() << " Send Ts:" << now;
      continue;
    }
    // Sent packets count as in flight only when timed resends are on.
    if (!config_.timeout_retrans) continue;
    ++session->in_flight_;
    // Unsigned 32-bit subtraction stays right across the wrap of the millisecond timestamp stamped
    // at the last send.
    const uint32_t elapsed = static_cast<uint32_t>(now) - packet.timestamp();
    // Each earlier send adds a quarter srtt of patience: srtt 100 with count 2 gives (0.5 + 1) *
    // 100 + 10 = 160 ms.
    const double rto = (packet.count * 0.25 + 1) * session->srtt_ + 10;
    if (rto < static_cast<double>(elapsed)) {
      if (!bucket_.Request(packet.length(), now)) {
        RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                    << " SendData Bandwidth Full:" << bucket_.budget()
                                    << " Seq:" << packet.session_seq();
        return;
      }
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " SendData TimeOut ReSend "
                                  << packet.session_seq();
      QueueResend(session, &packet, out);
    }
  }
  session->first_unsent_ = session->next_send_;
}

// Counts one transmission but queues the same packet 1 + extra_copies times. Each copy gets its
// own global sequence number and timestamp in StampAndSend. The resent type lets the peer count
// resends.
void Handler::QueueResend(Session* session, Packet* packet, std::vector<Outgoing>* out) {
  if (packet->type() == kPacketData) packet->set_type(kPacketDataResent);
  ++packet->count;
  for (uint32_t copy = 0; copy <= config_.extra_copies; ++copy) {
    out->push_back({packet, session});
    session->sent_rate_.Add(Now(), packet->length());
  }
}

// Rate-limits SACKs per stream. A SACK is skipped only while all of these hold: fewer than
// kForcedSackPackets arrived since the last one, the interval has not passed, and one was already
// sent. The interval is shorter while the bitmap shows holes. The SACK is built into
// session->sack_, which queued Outgoing entries point to, so it must not be rebuilt before they
// are sent.
bool Handler::OfferSack(Session* session, uint32_t echo_timestamp, int64_t now) {
  const int64_t interval =
      session->bitmap_.empty() ? sack_interval_idle_ms_ : sack_interval_holes_ms_;
  if (session->received_since_sack_ < kForcedSackPackets &&
      now < session->last_sack_sent_ + interval && session->sack_sent_) {
    return false;
  }
  uint32_t jitter_ts = 0;
  // jitter_ts is the peer's newest timestamp moved forward by the hold time and back by the
  // jitter. The peer resends only gaps stamped before it (ProcessSack), so packets that may still
  // be in transit are not repeated. Example: newest 5000, held 20, jitter 30 gives 4990.
  if (newest_remote_timestamp_) {
    jitter_ts = *newest_remote_timestamp_ + static_cast<uint32_t>(now - newest_remote_arrival_) -
                static_cast<uint32_t>(jitter_ms());
  }
  session->sack_ = Packet::MakeSack(session->stream_id_, static_cast<uint16_t>(session->base_),
                                    echo_timestamp, jitter_ts, session->bitmap_.data(),
                                    session->bitmap_.size());
  // SACK bytes count as sent here, since SendAll adds nothing to per-stream rates.
  session->sent_rate_.Add(now, session->sack_.length());
  RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                              << " BaseSeq:" << static_cast<uint16_t>(session->base_)
                              << " BitMap:" << BitmapText(session->bitmap_, 8)
                              << " JitterTS:" << jitter_ts;
  session->last_sack_sent_ = now;
  session->sack_sent_ = true;
  session->received_since_sack_ = 0;
  return true;
}

// Every outgoing packet passes here and gets the next global sequence number, which the peer's
// loss window counts. Acks keep their timestamp field as the echo and may carry a loss report
// instead; all others are stamped with now. After a round has been sampled, the next send opens a
// new round.
void Handler::StampAndSend(Packet* packet, int64_t now) {
  packet->set_global_seq(global_seq_++);
  if (packet->type() == kPacketSack || packet->type() == kPacketHeartbeatAck)
    MaybeAddLossReport(packet, now);
  else
    packet->set_timestamp(static_cast<uint32_t>(now));
  if (listener_ != nullptr) listener_->OnSendPacket(packet->data(), packet->length(), now);
  send_rate_.Add(now, packet->length());
  if (round_sampled_) {
    round_start_ = now;
    round_sampled_ = false;
  }
}

void Handler::SendAll(const std::vector<Outgoing>& list, int64_t now) {
  for (const Outgoing& entry : list) StampAndSend(entry.packet, now);
}

// The first call only starts the report clock. Later, a report is due once the interval has passed
// or loss_count_ reaches the threshold. Loss is the share of global numbers in [lowest, highest]
// not received. Example: 100..199 with 90 received gives 10 %, sent as 6553 of 65535. Duplicates
// can push the count above the span; loss is then 0. The window then resets.
void Handler::MaybeAddLossReport(Packet* packet, int64_t now) {
  if (!last_loss_report_) {
    last_loss_report_ = now;
    return;
  }
  const uint32_t threshold =
      std::max<uint32_t>(kLossReportMinPackets, loss_largest_jump_.value_or(0));
  if (now - *last_loss_report_ <= kLossReportIntervalMs && loss_count_ < threshold) return;
  double loss = 0;
  if (loss_count_ > 0 && loss_lowest_ && loss_highest_) {
    const double expected = static_cast<double>(*loss_highest_ - *loss_lowest_) + 1;
    if (loss_count_ < expected) loss = (expected - loss_count_) * 100 / expected;
  }
  packet->SetLossReport(static_cast<uint16_t>(loss * 65535 / 100));
  RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this << " Report Global Seq Loss:" << loss
                              << " Seq:" << loss_lowest_.value_or(0) << "-"
                              << loss_highest_.value_or(0) << " Count:" << loss_count_
                              << " Jitter:" << jitter_ms();
  loss_count_ = 0;
  loss_lowest_.reset();
  loss_highest_.reset();
  loss_largest_jump_.reset();
  last_loss_report_ = now;
}

// Each sample is the difference between the remote and local spacing of consecutive packets, in
// tens of ms and capped at 999. Example: remote 1000→1040 and arrival 5000→5065 give |40 − 65| /
// 10 = 2. The newest remote timestamp (by wrap-aware order) is kept with its arrival time for SACK
// jitter stamps.
void Handler::UpdateJitter(uint32_t timestamp, int64_t now) {
  if (previous_remote_timestamp_) {
    const int64_t remote_delta = static_cast<int32_t>(timestamp - *previous_remote_timestamp_);
    const int64_t local_delta = now - previous_arrival_;
    const int64_t sample = std::min<int64_t>(llabs(remote_delta - local_delta) / 10, 999);
    histogram_.Add(static_cast<int>(sample));
  }
  previous_remote_timestamp_ = timestamp;
  previous_arrival_ = now;
  if (!newest_remote_timestamp_ || IsBefore32(*newest_remote_timestamp_, timestamp)) {
    newest_remote_timestamp_ = timestamp;
    newest_remote_arrival_ = now;
  }
}

void Handler::ApplyRate(const CCResult& result, int64_t now) {
  if (result.changed) bucket_.SetRate(result.rate, now);
}

// Handles SACKs and heartbeat acks. The peer's loss figure is turned back into a percentage. RTT
// is the local time minus the echoed timestamp, at least 1; an echo from the future is skipped.
// Every session's srtt then moves a quarter of the way: 100 and a sample of 140 give 110.
void Handler::OnAckPacket(const Packet& packet, int64_t now) {
  if (auto figure = packet.LossReport()) peer_loss_ = *figure * 100.0f / 65535;
  const uint32_t echo = packet.timestamp();
  const uint32_t now32 = static_cast<uint32_t>(now);
  if (!IsBefore32(now32, echo)) {
    uint32_t sample = now32 - echo;
    if (sample == 0) sample = 1;
    last_rtt_ = static_cast<int32_t>(sample);
    bucket_.SetRttFloor(sample);
    for (auto& [sid, session] : sessions_) {
      if (session->srtt_ < 0)
        session->srtt_ = static_cast<int32_t>(sample);
      else
        session->srtt_ = static_cast<int32_t>((3.0 * session->srtt_ + sample) / 4);
    }
    RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this << " Recv Ack Update New Rtt "
                                << sample << " Rtt Send Ts:" << echo;
    if (controller_) {
      LossSample loss;
      if (peer_loss_) loss = {true, *peer_loss_};
      ApplyRate(controller_->OnRttOrLossRate(sample, loss, now), now);
    }
  } else {
    RTC_LOG(LS_WARNING) << "[QzSCTP] Handler:" << this << " UpdateRtt Error:" << echo
                        << " now:" << now32;
  }
  // Once per round, the first ack echoing a send at or after round_start_ hands the send and ack
  // rates to the controller; StampAndSend then opens the next round.
  if (!round_sampled_ && !IsBefore32(echo, static_cast<uint32_t>(round_start_))) {
    round_sampled_ = true;
    round_start_ = 0;
    const double ack_rate = acked_rate_.Rate(now);
    if (ack_rate != 0 && controller_) {
      CCResult result =
          controller_->OnAckBandwidth(static_cast<int64_t>(send_rate_.Rate(now)),
                                      static_cast<int64_t>(ack_rate), now);
      ApplyRate(result, now);
      RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this
                                  << " CC BandWidth Limit:" << FormatBitRate(result.rate);
    }
  }
}

// Order of work: parse and validate; loss window; ack handling; remote timestamps and jitter;
// heartbeat replies and handler status; then per-stream SACK or DATA handling. Sends go out first,
// then released frames are reported, then messages are delivered.
void Handler::ReceivePacket(const uint8_t* data, size_t size) {
  CheckThread();
  const int64_t now = Now();
  receive_rate_.Add(now, static_cast<int64_t>(size));
  Packet packet;
  if (!packet.Assign(data, size)) {
    RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this << " Drop packet of size " << size;
    return;
  }
  if (packet.version() != 0) {
    RTC_LOG(LS_WARNING) << "[QzSCTP] Handler:" << this
                        << " Protocol VerSion UnSupport:" << static_cast<int>(packet.version());
    return;
  }
  if (!packet.IsWellFormed()) {
    RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this << " Drop malformed packet type:"
                                << static_cast<int>(packet.type()) << " len:" << size;
    return;
  }
  packet.count = now;
  const uint8_t type = packet.type();
  if (type > kPacketHeartbeatAck) {
    // Room for 40 bytes at three characters each plus the terminator; snprintf writes "xx " and
    // its NUL within that.
    char hex[3 * 40 + 1] = {0};
    const size_t shown = std::min<size_t>(size, 40);
    for (size_t i = 0; i < shown; ++i) snprintf(hex + 3 * i, 4, "%02x ", data[i]);
    RTC_LOG(LS_WARNING) << "[QzSCTP] Handler:" << this
                        << " Recv unknow Packet type:" << static_cast<int>(type) << " len:" << size
                        << " Data:" << hex;
    return;
  }

  // Loss window.
  const uint32_t global = packet.global_seq();
  // After each report loss_count_ is 0, so the window restarts at this packet; otherwise its ends
  // widen under wrap-aware order.
  if (loss_count_ != 0 && loss_lowest_ && loss_highest_) {
    if (IsBefore32(global, *loss_lowest_)) loss_lowest_ = global;
    if (IsBefore32(*loss_highest_, global)) loss_highest_ = global;
  } else {
    loss_lowest_ = global;
    loss_highest_ = global;
  }
  if (loss_last_) {
    // The largest distance between consecutive global numbers measures reordering and feeds the
    // report threshold.
    const uint32_t jump = static_cast<uint32_t>(std::abs(static_cast<int32_t>(global - *loss_last_)));
    if (!loss_largest_jump_ || jump > *loss_largest_jump_) loss_largest_jump_ = jump;
  }
  loss_last_ = global;
  ++loss_count_;

  if (type == kPacketSack || type == kPacketHeartbeatAck) OnAckPacket(packet, now);
  // Every stream takes the newest DATA or heartbeat timestamp, whatever stream it came on, so any
  // stream's SACK echoes the latest one.
  if (type == kPacketData || type == kPacketDataResent || type == kPacketHeartbeat) {
    for (auto& [sid, session] : sessions_) {
      session->last_remote_timestamp_ = packet.timestamp();
      session->last_remote_arrival_ = now;
    }
  }
  if (type == kPacketData || type == kPacketDataResent || type == kPacketHeartbeat ||
      type == kPacketNone) {
    UpdateJitter(packet.timestamp(), now);
  }

  // The ack is built once and reused. It echoes the heartbeat's timestamp and is answered whatever
  // the handler status.
  if (type == kPacketHeartbeat) {
    if (!heartbeat_ack_built_) {
      heartbeat_ack_ = Packet::MakeAssociationPacket(kPacketHeartbeatAck, 0);
      heartbeat_ack_built_ = true;
    }
    heartbeat_ack_.set_timestamp(packet.timestamp());
    RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this
                                << " Send SendHeartBeat Ack HeartBeatTs:" << packet.timestamp();
    StampAndSend(&heartbeat_ack_, now);
    return;
  }
  if (type == kPacketHeartbeatAck) {
    if (status_ == kIdle) {
      RTC_LOG(LS_WARNING) << "[QzSCTP] Handler:" << this
                          << " Status Error On Recv HeartBeat Ack Ignore it:" << status_;
      return;
    }
    last_heartbeat_ack_ = now;
    if (status_ == kConnecting || status_ == kTimedOut) {
      const int32_t old = status_;
      RTC_LOG(LS_INFO) << "[QzSCTP] Handler:" << this << " Status Change:" << old << "->"
                       << kConnected;
      status_ = kConnected;
      // The listener hears of the connection only on the first connect, not on recovery from a
      // timeout.
      if (old == kConnecting && listener_ != nullptr) listener_->OnHandlerConnected();
    }
    return;
  }
  // kPacketNone only feeds the loss window and jitter.
  if (type == kPacketNone) return;

  const uint32_t sid = packet.stream_id();
  Session* session = GetSession(sid);
  // Only a first-send DATA packet carrying config flags opens a stream from the peer side. Such
  // streams count against kMaxPeerSessions and start connected, with the peer's ordering and
  // reliability.
  if (session == nullptr) {
    if (sid >= kMaxStreamId) {
      RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this << " Drop packet for Sid:" << sid
                                  << " more than max" << kMaxStreamId;
      return;
    }
    absl::optional<uint8_t> flags = packet.SessionConfigFlags();
    if (type != kPacketData || !flags) {
      RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this << " Drop packet type:"
                                  << static_cast<int>(type) << " of unknown Sid:" << sid;
      return;
    }
    if (peer_sessions_ >= kMaxPeerSessions) {
      RTC_LOG_V(packet_severity_) << "[QzSCTP] Handler:" << this << " Drop new Sid:" << sid
                                  << " peer sessions at max" << kMaxPeerSessions;
      return;
    }
    ++peer_sessions_;
    const bool ordered = (*flags & kConfigOrdered) != 0;
    const bool reliable = (*flags & kConfigReliable) != 0;
    RTC_LOG(LS_INFO) << "Sid:" << sid << " RecvData Config: reliable:" << reliable
                     << " ordered:" << ordered;
    auto created = std::make_unique<Session>(sid, ordered, reliable, Session::kConnected, now);
    session = created.get();
    sessions_[sid] = std::move(created);
    session->last_remote_timestamp_ = packet.timestamp();
    session->last_remote_arrival_ = now;
  }
  session->received_rate_.Add(now, static_cast<int64_t>(size));

  std::vector<Outgoing> out;
  // Messages acknowledged by a SACK are reported after its sends, when
  // nothing of the send cache is held any more.
  std::vector<std::shared_ptr<FrameInfo>> released;
  bool stored = false;
  bool may_deliver = false;
  bool ordering_changed = false;
  int64_t stored_key = 0;
  if (type == kPacketSack) {
    session->last_sack_received_ = now;
    if (session->status_ == Session::kTimedOut) {
      RTC_LOG(LS_INFO) << "Sid:" << sid << " Recv Ack Alive";
      session->status_ = Session::kConnected;
    } else if (session->status_ == Session::kConnecting) {
      RTC_LOG(LS_INFO) << "Sid:" << sid << " From Connecting To Connected";
      session->status_ = Session::kConnected;
    }
    // ProcessSack adds to newly_acked_bytes_; after the sends it feeds the acked rates.
    session->newly_acked_bytes_ = 0;
    if (!session->send_cache_.empty()) ProcessSack(session, packet, now, &out, &released);
  } else {
    // DATA or resent DATA.
    if ((session->status_ == Session::kNew || session->status_ == Session::kConnecting) &&
        type == kPacketData && packet.SessionConfigFlags()) {
      // Both ends opened the stream at once: the peer's first packet proves
      // it has the stream too, so neither end waits for the other's SACK.
      RTC_LOG(LS_INFO) << "Sid:" << sid << " Status Change:" << session->status_ << "->"
                       << Session::kConnected << " on the peer's first packet";
      session->status_ = Session::kConnected;
      session->last_sack_received_ = now;
    }
    if (session->status_ != Session::kConnected && session->status_ != Session::kTimedOut) {
      RTC_LOG_V(packet_severity_) << "Sid:" << sid << " Recv Packet " << packet.session_seq()
                                  << " But Session Not Connected Ignore It";
      return;
    }
    ++session->counters_.received;
    if (type == kPacketDataResent) ++session->counters_.resent;
    // Unwrapped around next_deliver_, so 16-bit wire numbers map back onto the stream's 64-bit
    // keys.
    const int64_t key = session->Unwrap(packet.session_seq(), session->next_deliver_);
    // Checks come in this order: repeat, already passed, outside the window or empty body. Only a
    // packet that passes all three is stored and acknowledged.
    if (session->receive_cache_.count(key) != 0) {
      ++session->counters_.repeats;
      RTC_LOG_V(packet_severity_) << "Sid:" << sid << " Recv Repeat Packet seq:"
                                  << packet.session_seq();
    } else if (key < session->next_deliver_) {
      ++session->counters_.too_old;
      RTC_LOG_V(packet_severity_) << "Sid:" << sid << " Recv Packet Too Old seq:"
                                  << packet.session_seq() << " call_2_seq:"
                                  << static_cast<uint16_t>(session->next_deliver_);
    } else if (!AcceptsIntoReceiveCache(*session, key) || packet.body_size() == 0) {
      // Not acknowledged either, so an honest sender sends it again later.
      RTC_LOG_V(packet_severity_) << "Sid:" << sid << " Recv Packet Out Of Window seq:"
                                  << packet.session_seq() << " call_2_seq:"
                                  << static_cast<uint16_t>(session->next_deliver_)
                                  << " Cached:" << receive_cached_;
    } else {
      ++session->counters_.first_time;
      // The echo and config are read before the packet is moved into the cache.
      const uint32_t echo = packet.timestamp();
      packet.done = false;
      const absl::optional<uint8_t> config = packet.SessionConfigFlags();
      session->receive_cache_.emplace(key, std::move(packet));
      ++receive_cached_;
      // If the change takes effect at once, the held messages are walked instead of the usual
      // delivery.
      if (config) ordering_changed = NotePeerOrdering(session, key, *config);
      ++session->received_since_sack_;
      // On an ordered stream a message can only become whole when the lowest
      // missing packet arrives: anything above a hole needs no walk.
      may_deliver = !session->receive_ordered_ || key == session->base_;
      UpdateBitmap(session, key);
      stored = true;
      stored_key = key;
      // The echo is this packet's own timestamp, unadjusted, since it is answered without holding.
      if (OfferSack(session, echo, now)) out.push_back({&session->sack_, session});
      RTC_LOG_V(packet_severity_) << "Sid:" << sid << " RecvData Seq:"
                                  << static_cast<uint16_t>(key)
                                  << (type == kPacketData ? " Data" : " Retrans");
    }
  }
  SendAll(out, now);
  if (type == kPacketSack && session->newly_acked_bytes_ > 0) {
    acked_rate_.Add(now, session->newly_acked_bytes_);
    session->acked_rate_.Add(now, session->newly_acked_bytes_);
  }
  // Dropping these last FrameInfo references reports the acknowledged messages to the listener,
  // after the sends above.
  released.clear();
  if (stored) {
    if (ordering_changed)
      DeliverHeldMessages(session, now);
    else if (may_deliver)
      Deliver(session, stored_key, now);
    PurgeDelivered(session);
  }
}

// Example with next_deliver_ = 100: keys below 100 + kMaxMessageFragments are always taken. Keys
// up to 100 + kReceiveWindow are taken only while receive_cached_ is under kMaxReceivePackets.
bool Handler::AcceptsIntoReceiveCache(const Session& session, int64_t key) const {
  // The fragments of the next message to deliver are always taken, so a full
  // handler never stops a stream from moving on; the rest of the window only
  // while the handler is below its total.
  if (key < session.next_deliver_ + kMaxMessageFragments) return true;
  return key < session.next_deliver_ + kReceiveWindow && receive_cached_ < kMaxReceivePackets;
}

// pending_ordering_ maps a key to the ordering that applies from that key on. The new flag is
// compared with the setting in force just before key: the closest lower entry, or the current one.
// Returns true if a change took effect at once, which happens when key is at or below
// next_deliver_.
bool Handler::NotePeerOrdering(Session* session, int64_t key, uint8_t config_flags) {
  // The reliable flag changes nothing on this side: it is only recorded.
  session->receive_reliable_ = (config_flags & kConfigReliable) != 0;
  const bool ordered = (config_flags & kConfigOrdered) != 0;
  auto& pending = session->pending_ordering_;
  auto after = pending.lower_bound(key);
  const bool ordered_before =
      after == pending.begin() ? session->receive_ordered_ : std::prev(after)->second;
  // A repeated announcement of the setting in force holds nothing back.
  if (ordered == ordered_before) return false;
  pending[key] = ordered;
  return ApplyReachedOrdering(session);
}

// Applies, in key order, every pending change the delivery point has reached; returns whether the
// setting actually changed.
bool Handler::ApplyReachedOrdering(Session* session) {
  bool changed = false;
  auto& pending = session->pending_ordering_;
  while (!pending.empty() && pending.begin()->first <= session->next_deliver_) {
    if (session->receive_ordered_ != pending.begin()->second) {
      RTC_LOG(LS_INFO) << "Sid:" << session->stream_id_
                       << " Recv Config Change ordered:" << session->receive_ordered_ << "->"
                       << pending.begin()->second << " At Seq:"
                       << static_cast<uint16_t>(pending.begin()->first);
      session->receive_ordered_ = pending.begin()->second;
      changed = true;
    }
    pending.erase(pending.begin());
  }
  return changed;
}

// base_ is the lowest key not yet received. Bit i (most significant first) marks key base_ + 1 + i
// as received. When base_ arrives, base_ jumps past it and the run of ones, and the bitmap shifts.
// Example: base 10, byte 11010000 (11, 12, 14 held); 10 arrives, ones = 2, shift 3, base 13, byte
// 10000000 (14).
void Handler::UpdateBitmap(Session* session, int64_t key) {
  std::vector<uint8_t>& bitmap = session->bitmap_;
  if (key < session->base_) return;
  if (key == session->base_) {
    size_t ones = 0;
    size_t byte = 0;
    while (byte < bitmap.size() && bitmap[byte] == 0xFF) {
      ones += 8;
      ++byte;
    }
    if (byte < bitmap.size()) {
      for (int bit = 7; bit >= 0 && ((bitmap[byte] >> bit) & 1); --bit) ++ones;
    }
    const size_t shift = ones + 1;
    const size_t byte_shift = std::min(shift / 8, bitmap.size());
    const size_t bit_shift = shift % 8;
    bitmap.erase(bitmap.begin(), bitmap.begin() + static_cast<std::ptrdiff_t>(byte_shift));
    if (bit_shift != 0) {
      for (size_t i = 0; i < bitmap.size(); ++i) {
        const uint8_t next = i + 1 < bitmap.size() ? bitmap[i + 1] : 0;
        bitmap[i] = static_cast<uint8_t>((bitmap[i] << bit_shift) | (next >> (8 - bit_shift)));
      }
    }
    while (!bitmap.empty() && bitmap.back() == 0) bitmap.pop_back();
    session->base_ += static_cast<int64_t>(shift);
    return;
  }
  // A key above base_ sets its bit, growing the bitmap as needed.
  const size_t bit = static_cast<size_t>(key - session->base_ - 1);
  if (bitmap.size() <= bit / 8) bitmap.resize(bit / 8 + 1, 0);
  bitmap[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
}

// The SACK base is 16 bits; it is placed against highest_sent_ + 1 by signed distance. Example:
// highest_sent_ 70000 gives sent_limit 70001 (low bits 4465); a base of 4460 is 5 back, key 69996.
// A base ahead of anything sent is ignored. Everything below the base leaves the cache. Bitmap
// bits mark later packets done. Gaps old enough are resent, and BuildSendList tops up new sends.
void Handler::ProcessSack(Session* session, const Packet& sack, int64_t now,
                          std::vector<Outgoing>* out, std::vector<std::shared_ptr<FrameInfo>>* released) {
  auto& cache = session->send_cache_;
  const int64_t sent_limit = session->highest_sent_ + 1;
  const int32_t beyond = SeqDistance(sack.session_seq(), static_cast<uint16_t>(sent_limit));
  if (beyond > 0) {
    RTC_LOG(LS_WARNING) << "Sid:" << session->stream_id_ << " Recv Sack base "
                        << sack.session_seq() << " beyond highest sent "
                        << static_cast<uint16_t>(session->highest_sent_) << " Ignore It";
    return;
  }
  const int64_t base = sent_limit + beyond;
  const int64_t lowest = cache.begin()->first;
  if (base < lowest) {
    RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                << " Recv Old Sack Ignore It Remote:" << sack.session_seq()
                                << " Now:" << static_cast<uint16_t>(lowest);
    return;
  }
  // Cumulative acknowledgement: cache bytes go down for every removed packet. Only packets not
  // already marked done count as newly acked.
  if (base > lowest) {
    while (!cache.empty() && cache.begin()->first < base) {
      Packet& packet = cache.begin()->second;
      const uint64_t payload = packet.body_size();
      session->send_cache_bytes_ -= std::min(session->send_cache_bytes_, payload);
      if (!packet.done) {
        packet.done = true;
        session->newly_acked_bytes_ += static_cast<int64_t>(payload);
        RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                    << " Recv Sack Seq :" << packet.session_seq() << " Remote Recv";
      }
      if (packet.frame) released->push_back(std::move(packet.frame));
      cache.erase(cache.begin());
    }
    RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                << " SendCache Clear:" << static_cast<uint16_t>(base)
                                << " SendCacheSize:" << cache.size();
    // Nothing is left to resend or send, so the list is not rebuilt.
    if (cache.empty()) {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " SendCache Empty";
      return;
    }
  }
  // The change is acknowledged once the peer's base passes its fragment; after that the rest of
  // the stream may flow.
  if (session->announced_change_ && base > *session->announced_change_) {
    RTC_LOG(LS_INFO) << "Sid:" << session->stream_id_ << " Config Change Acked Seq:"
                     << static_cast<uint16_t>(*session->announced_change_);
    session->announced_change_.reset();
  }
  const uint8_t* bitmap = sack.sack_bitmap();
  const size_t bitmap_bits = sack.sack_bitmap_size() * 8;
  const uint32_t jitter_ts = sack.sack_jitter_timestamp();
  bool ignored_bits = false;
  for (auto it = cache.find(base); it != cache.end(); ++it) {
    const int64_t key = it->first;
    // Nothing behind an unacknowledged change of ordering goes out yet.
    if (session->announced_change_ && key > *session->announced_change_) break;
    Packet& packet = it->second;
    const size_t k = static_cast<size_t>(key - base);
    // Key base + k maps to bit k − 1; the base itself (k = 0) is by definition missing.
    const bool bit_set = k >= 1 && k - 1 < bitmap_bits &&
                         ((bitmap[(k - 1) / 8] >> (7 - (k - 1) % 8)) & 1) != 0;
    if (bit_set && key > session->highest_sent_) {
      // Never acknowledge what was never sent.
      ignored_bits = true;
    } else if (bit_set) {
      if (!packet.done) {
        packet.done = true;
        session->newly_acked_bytes_ += static_cast<int64_t>(packet.body_size());
        // On an unordered stream each bit-acknowledged fragment drops its frame reference early.
        // The message is reported once all its fragments did. Ordered streams wait for the
        // cumulative base.
        if (!session->ordered_ && packet.frame) released->push_back(std::move(packet.frame));
      }
      continue;
    }
    // An acknowledged packet is never sent again, whatever a stale SACK says.
    if (packet.done) continue;
    // A gap is resent only if it was stamped before the peer's jitter-adjusted newest timestamp;
    // later ones may still be on their way.
    if (!IsBefore32(packet.timestamp(), jitter_ts)) continue;
    // Unlike BuildSendList, a refused grant skips just this packet and the walk goes on.
    if (!bucket_.Request(packet.length(), now)) {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                  << " SendData Bandwidth Full:" << bucket_.budget();
      continue;
    }
    if (packet.count > 0) {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                  << " SendData Recv Sack Retrans Seq:" << packet.session_seq();
      QueueResend(session, &packet, out);
    } else {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                                  << " SendData Recv Sack Send Seq:" << packet.session_seq();
      session->highest_sent_ = std::max(session->highest_sent_, key);
      ++packet.count;
      out->push_back({&packet, session});
      session->sent_rate_.Add(now, packet.length());
    }
  }
  if (ignored_bits) {
    RTC_LOG(LS_WARNING) << "Sid:" << session->stream_id_
                        << " Recv Sack bits beyond highest sent ignored";
  }
  RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_
                              << " ack_size:" << session->newly_acked_bytes_;
  if (session->status_ == Session::kConnected && !session->announced_change_)
    BuildSendList(session, now, out);
}

// From the packet just stored, an ordered stream delivers message after message from next_deliver_
// until one is incomplete. An unordered stream delivers only the message holding this packet. If a
// delivery reaches a pending change of ordering, the held messages are walked under the new
// setting.
void Handler::Deliver(Session* session, int64_t key, int64_t now) {
  int64_t start = key;
  while (true) {
    if (session->receive_ordered_ && session->next_deliver_ > start) start = session->next_deliver_;
    if (!DeliverMessage(session, start, now)) return;
    if (ApplyReachedOrdering(session)) {
      DeliverHeldMessages(session, now);
      return;
    }
    // An unordered stream delivers no further message for this packet.
    if (!session->receive_ordered_) return;
    start = session->next_deliver_;
  }
}

// Ordered: deliver from next_deliver_ until one fails. Unordered: scan cached first fragments up
// to the next pending change (or the window end) and deliver every complete message. If one of
// those deliveries applies a change, the outer loop starts over under the new setting.
void Handler::DeliverHeldMessages(Session* session, int64_t now) {
  // A change of ordering took effect at the next-to-deliver number: what
  // waited behind it may go now, under the new setting.
  while (true) {
    if (session->receive_ordered_) {
      if (!DeliverMessage(session, session->next_deliver_, now)) return;
      ApplyReachedOrdering(session);
      continue;
    }
    const int64_t limit = session->pending_ordering_.empty()
                              ? session->next_deliver_ + kReceiveWindow
                              : session->pending_ordering_.begin()->first;
    bool changed = false;
    int64_t key = session->next_deliver_;
    while (!changed) {
      // Keys, not iterators: the listener may send, which purges the cache.
      auto it = session->receive_cache_.lower_bound(key);
      if (it == session->receive_cache_.end() || it->first >= limit) return;
      key = it->first + 1;
      if (it->second.done || !it->second.first_fragment()) continue;
      if (DeliverMessage(session, it->first, now)) changed = ApplyReachedOrdering(session);
    }
  }
}

// Finds the complete message around start: keys contiguous, no first-fragment flag inside, no
// last-fragment flag before, at most kMaxMessageFragments. It refuses messages at or past a
// pending ordering change, out of order on an ordered stream, or already delivered. Then it marks
// the fragments done, concatenates them and moves next_deliver_.
bool Handler::DeliverMessage(Session* session, int64_t start, int64_t now) {
  auto& cache = session->receive_cache_;
  auto start_it = cache.find(start);
  if (start_it == cache.end()) return false;
  // Forward first: while fragments arrive in order the next one is still
  // missing, so this fails at once. Both walks together never cover more
  // than the largest message, whatever the peer sends.
  int64_t span = 1;
  auto last_it = start_it;
  while (!last_it->second.last_fragment()) {
    auto next = std::next(last_it);
    if (next == cache.end() || next->first != last_it->first + 1) {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " Lost End It:"
                                  << static_cast<uint16_t>(last_it->first + 1) << " call_2_seq::"
                                  << static_cast<uint16_t>(session->next_deliver_);
      return false;
    }
    if (next->second.first_fragment()) {
      RTC_LOG(LS_WARNING) << "Sid:" << session->stream_id_
                          << " Ext Check Error Seq:" << static_cast<uint16_t>(next->first);
      return false;
    }
    if (++span > kMaxMessageFragments) {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " Frame Too Long Seq:"
                                  << static_cast<uint16_t>(start);
      return false;
    }
    last_it = next;
  }
  auto first_it = start_it;
  while (!first_it->second.first_fragment()) {
    if (first_it == cache.begin() || std::prev(first_it)->first != first_it->first - 1) {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " Lost Begin It:"
                                  << static_cast<uint16_t>(first_it->first - 1) << " call_2_seq::"
                                  << static_cast<uint16_t>(session->next_deliver_);
      return false;
    }
    auto previous = std::prev(first_it);
    if (previous->second.last_fragment()) {
      RTC_LOG(LS_WARNING) << "Sid:" << session->stream_id_
                          << " Ext Check Error Seq:" << static_cast<uint16_t>(first_it->first);
      return false;
    }
    if (++span > kMaxMessageFragments) {
      RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " Frame Too Long Seq:"
                                  << static_cast<uint16_t>(start);
      return false;
    }
    first_it = previous;
  }
  const int64_t first = first_it->first;
  const int64_t last = last_it->first;
  if (!session->pending_ordering_.empty() && first >= session->pending_ordering_.begin()->first) {
    RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " Hold For Config Change:"
                                << static_cast<uint16_t>(first) << " Need:"
                                << static_cast<uint16_t>(session->next_deliver_);
    return false;
  }
  if (session->receive_ordered_ && first != session->next_deliver_) {
    RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " Need Order But:"
                                << static_cast<uint16_t>(first)
                                << " Need:" << static_cast<uint16_t>(session->next_deliver_);
    return false;
  }
  size_t size = 0;
  for (auto it = first_it;; ++it) {
    if (it->second.done) {
      RTC_LOG(LS_WARNING) << "Sid:" << session->stream_id_
                          << " Packet Has Called:" << static_cast<uint16_t>(it->first);
      return false;
    }
    size += it->second.body_size();
    if (it == last_it) break;
  }
  std::vector<uint8_t> frame;
  frame.reserve(size);
  for (auto it = first_it;; ++it) {
    it->second.done = true;
    frame.insert(frame.end(), it->second.body(), it->second.body() + it->second.body_size());
    if (it == last_it) break;
  }
  FrameParams params;
  params.first_seq = first_it->second.session_seq();
  params.timestamp = first_it->second.timestamp();
  params.message_type = first_it->second.message_type();
  // Ordered streams jump past the message. Unordered streams move only when the message starts at
  // next_deliver_, then run over all consecutive done keys. Example: next 10, 12–13 delivered
  // earlier, 10–11 now gives 14.
  if (session->receive_ordered_) {
    session->next_deliver_ = last + 1;
  } else if (first == session->next_deliver_) {
    for (auto it = first_it; it != cache.end() && it->first == session->next_deliver_ &&
                             it->second.done;
         ++it) {
      ++session->next_deliver_;
    }
  }
  session->delivered_rate_.Add(now, static_cast<int64_t>(size));
  output_rate_.Add(now, static_cast<int64_t>(size));
  if (listener_ != nullptr) {
    RTC_LOG_V(packet_severity_) << "Sid:" << session->stream_id_ << " ReadFrame CompleteFrame:"
                                << params.first_seq << "-" << static_cast<uint16_t>(last)
                                << " PPid:" << params.message_type << " Size:" << size;
    // The listener may send (and so run this session's step) from here:
    // nothing of the cache is held across the call.
    listener_->OnRecvFrame(session->stream_id_, frame.data(), frame.size(), params);
  }
  return true;
}

// Marks the handler timed out after kTimeoutMs without a heartbeat ack. A heartbeat goes out at
// the fast interval while connecting or timed out and at the slow one otherwise, in any status
// including idle.
void Handler::Heartbeat(int64_t now) {
  if (status_ == kConnected && now > last_heartbeat_ack_ + kTimeoutMs) {
    RTC_LOG(LS_WARNING) << "[QzSCTP] Handler:" << this << " Status Change:" << status_ << "->"
                        << kTimedOut;
    status_ = kTimedOut;
  }
  const int64_t interval =
      (status_ == kConnecting || status_ == kTimedOut) ? kHeartbeatFastMs : kHeartbeatSlowMs;
  if (now >= last_heartbeat_sent_ + interval) {
    Packet heartbeat = Packet::MakeAssociationPacket(kPacketHeartbeat, 0);
    StampAndSend(&heartbeat, now);
    last_heartbeat_sent_ = now;
  }
}

// Heartbeats first, then every stream's step without forcing new streams. The controller's
// periodic rate follows, and statistics come last, only when INFO logging is on.
void Handler::Tick() {
  CheckThread();
  const int64_t now = Now();
  Heartbeat(now);
  for (auto& [sid, session] : sessions_) SessionStep(session.get(), /*forced=*/false, now);
  if (controller_) ApplyRate(controller_->OnTick(now), now);
  if (now - last_stats_log_ >= stats_interval_ms_ && RTC_LOG_IS_ON(LS_INFO)) {
    last_stats_log_ = now;
    LogStatistics(now);
  }
}

// Streams with both caches empty are skipped, and their counters keep adding up. A logged stream's
// counters are reset after its line.
void Handler::LogStatistics(int64_t now) {
  for (auto& [sid, session] : sessions_) {
    if (session->send_cache_.empty() && session->receive_cache_.empty()) continue;
    Session::Counters& c = session->counters_;
    RTC_LOG(LS_INFO) << "[QzSCTP] Session {" << sid << " Status:" << session->status_
                     << " rtt:" << session->srtt_ << " Send:" << session->next_send_
                     << " SendMaxSeq:" << session->highest_sent_
                     << " InFlight:" << session->in_flight_
                     << " Cache:" << session->send_cache_bytes_
                     << " Recv:" << session->next_deliver_ << " Stat:{" << c.received << ":"
                     << c.first_time << ":" << c.resent << ":" << c.repeats << ":" << c.too_old
                     << "} A:" << FormatBitRate(session->acked_rate_.Rate(now))
                     << " I:" << FormatBitRate(session->queued_rate_.Rate(now))
                     << " O:" << FormatBitRate(session->delivered_rate_.Rate(now))
                     << " S:" << FormatBitRate(session->sent_rate_.Rate(now))
                     << " R:" << FormatBitRate(session->received_rate_.Rate(now)) << "}";
    c = Session::Counters();
  }
  if (controller_) RTC_LOG(LS_INFO) << " CCString:" << controller_->DescribeState(now);
  RTC_LOG(LS_INFO) << "[QzSCTP] Handler:" << this << " rtt:" << last_rtt_
                   << " loss:" << peer_loss_.value_or(0) << " GlobalSeq:" << global_seq_
                   << " Status:" << status_ << " Jitter:" << jitter_ms()
                   << " Ack:" << FormatBitRate(acked_rate_.Rate(now))
                   << " Input:" << FormatBitRate(input_rate_.Rate(now))
                   << " Output:" << FormatBitRate(output_rate_.Rate(now))
                   << " Send:" << FormatBitRate(send_rate_.Rate(now))
                   << " Recv:" << FormatBitRate(receive_rate_.Rate(now))
                   << " Bucket:duration:" << Bucket::kCycleMs
                   << " ms start:" << bucket_.cycle_start()
                   << " inFlight:" << bucket_.grants_last_second();
}

// Reports the message as received by the peer, with the delay since frame.queue_time. It is silent
// during teardown or without a listener.
void Handler::OnFrameReleased(const FrameInfo& frame) {
  if (tearing_down_ || listener_ == nullptr) return;
  const int64_t delay = Now() - frame.queue_time;
  listener_->OnRemoteRecvSuccess(frame.stream_id, frame.first_seq, frame.last_seq, delay);
}

}  // namespace QZSctp
