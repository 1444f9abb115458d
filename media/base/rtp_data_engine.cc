/*
 * Sends and receives text messages as RTP packets on one payload type. SendData runs each message
 * through a chain of checks: sending is on, the type is text, the send stream is known, a send
 * codec is named vrtc-data, the packet fits the size cap and the rate limiter allows it. It then
 * stamps the header from a per-SSRC RtpClock and hands the packet to the network interface.
 * OnPacketReceived parses the RTP header, drops what cannot be received and raises
 * SignalDataReceived with the bytes after the header and the 4 reserved bytes. Codecs, streams and
 * the limiter must be set through the parameter and stream methods first, while SetSend and
 * SetReceive gate each direction.
 */
#include "media/base/rtp_data_engine.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "media/base/rtp_utils.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtcmedia {

const char kVrtcDataCodecName[] = "vrtc-data";

namespace {

// RTP timestamps advance by 90000 per second of the injected clock.
constexpr int kDataCodecClockrate = 90000;
constexpr int kDataMaxBandwidthBps = 30720;  // 3840 bytes per second
constexpr int kDataDscp = 34;                // AF41
// Cap on payload plus kDataPacketOverhead. With the 12-byte header the overhead is 12 + 4 + 16 =
// 32, so the largest message is 1168 bytes.
constexpr size_t kDataMaxRtpPacketLen = 1200;
// The bytes after the RTP header; kept zero.
constexpr size_t kReservedSpace = 4;
// What a packet takes beyond its payload: the RTP header, the reserved
// bytes and room for the SRTP authentication tag.
constexpr size_t kMaxSrtpHmacOverhead = 16;
// Counted against both the 1200-byte cap and the rate limit. The buffer SendData builds holds no
// tag bytes, so a 5-byte message counts as 37 while its buffer is 21 bytes.
constexpr size_t kDataPacketOverhead = kMinRtpPacketLen + kReservedSpace + kMaxSrtpHmacOverhead;
// The limiter's budget covers periods of one second.
constexpr double kLimiterPeriodSeconds = 1.0;
constexpr double kMicrosPerSecond = 1000000.0;

const RtpDataCodec& DataCodec() {
  // Created once on first call and never freed, so the returned reference stays valid for the rest
  // of the program.
  static const RtpDataCodec* codec = new RtpDataCodec(kVrtcDataCodecPlType, kVrtcDataCodecName);
  return *codec;
}

// A stream matches if any of its SSRCs equals `ssrc`, not only its first.
bool HasSsrc(const std::vector<StreamParams>& streams, uint32_t ssrc) {
  return std::any_of(streams.begin(), streams.end(),
                     [ssrc](const StreamParams& sp) { return sp.has_ssrc(ssrc); });
}

// Erases every stream that holds `ssrc` among its SSRCs and keeps the order of the rest.
void RemoveStreamsWithSsrc(std::vector<StreamParams>* streams, uint32_t ssrc) {
  streams->erase(std::remove_if(streams->begin(), streams->end(),
                                [ssrc](const StreamParams& sp) { return sp.has_ssrc(ssrc); }),
                 streams->end());
}

// Returns the first match as a pointer into the vector. Any change to the vector invalidates that
// pointer.
const StreamParams* FindStreamWithSsrc(const std::vector<StreamParams>& streams, uint32_t ssrc) {
  for (const StreamParams& sp : streams) {
    if (sp.has_ssrc(ssrc)) return &sp;
  }
  return nullptr;
}

}  // namespace

// The engine offers exactly one codec, 109 "vrtc-data".
RtpDataEngine::RtpDataEngine() { data_codecs_.push_back(DataCodec()); }
RtpDataEngine::~RtpDataEngine() = default;

DataMediaChannel* RtpDataEngine::CreateChannel(const MediaConfig& config) {
  return new RtpDataMediaChannel(config);
}

RtpDataMediaChannel::RtpClock::RtpClock(int clockrate, uint16_t first_seq_num,
                                        uint32_t timestamp_offset)
    : clockrate_(clockrate), last_seq_num_(first_seq_num), timestamp_offset_(timestamp_offset) {}

// last_seq_num_ is a uint16_t, so the pre-increment wraps 65535 to 0 before widening to int.
void RtpDataMediaChannel::RtpClock::Tick(double now, int* seq_num, uint32_t* timestamp) {
  *seq_num = ++last_seq_num_;
  // Through 64 bits: the clock in 90 kHz units passes 2^32 after about 13
  // hours of uptime, and a double beyond the range of uint32_t does not
  // convert to it; the timestamp wraps as RTP timestamps do.
  *timestamp = timestamp_offset_ + static_cast<uint32_t>(static_cast<int64_t>(now * clockrate_));
}

// A null `clock_us` falls back to rtc::MonotonicMicros. The limiter starts at 30720 / 8 = 3840
// bytes per period.
RtpDataMediaChannel::RtpDataMediaChannel(const MediaConfig& config,
                                         std::function<int64_t()> clock_us)
    : DataMediaChannel(config),
      clock_us_(clock_us ? std::move(clock_us) : std::function<int64_t()>(&rtc::MonotonicMicros)),
      send_limiter_(std::make_unique<rtc::DataRateLimiter>(kDataMaxBandwidthBps / 8,
                                                           kLimiterPeriodSeconds)) {
  // Only stores the preference on the channel. SendData passes default PacketOptions.
  SetPreferredDscp(kDataDscp);
}

RtpDataMediaChannel::~RtpDataMediaChannel() = default;

// Accepts the list if at least one entry matches the data codec, then stores the whole list,
// unknown entries included. An empty list fails.
bool RtpDataMediaChannel::SetSendCodecs(const std::vector<RtpDataCodec>& codecs) {
  const bool known = std::any_of(codecs.begin(), codecs.end(),
                                 [](const RtpDataCodec& c) { return c.Matches(DataCodec()); });
  if (!known) {
    RTC_LOG(LS_WARNING) << "Failed to SetSendCodecs because there is no known codec.";
    return false;
  }
  send_codecs_ = codecs;
  return true;
}

// Stricter than the send side: one unmatched entry rejects the list and keeps the previous one. An
// empty list passes, after which HasRecvCodec matches nothing and every packet is dropped.
bool RtpDataMediaChannel::SetRecvCodecs(const std::vector<RtpDataCodec>& codecs) {
  for (const RtpDataCodec& codec : codecs) {
    if (!codec.Matches(DataCodec())) {
      RTC_LOG(LS_WARNING) << "Failed to SetRecvCodecs because of unknown codec: "
                          << codec.ToString();
      return false;
    }
  }
  recv_codecs_ = codecs;
  return true;
}

bool RtpDataMediaChannel::SetSendParameters(const DataSendParameters& params) {
  // The bandwidth is applied only once the codecs have been accepted.
  if (!SetSendCodecs(params.codecs)) return false;
  SetMaxSendBandwidth(params.max_bandwidth_bps);
  return true;
}

bool RtpDataMediaChannel::SetRecvParameters(const DataRecvParameters& params) {
  return SetRecvCodecs(params.codecs);
}

void RtpDataMediaChannel::SetMaxSendBandwidth(int bps) {
  // Zero or negative means the default. For example, 30720 bps gives 3840 bytes per second and
  // 64000 bps gives 8000.
  if (bps <= 0) bps = kDataMaxBandwidthBps;
  // A new limiter replaces the old one, so whatever the old one had counted is discarded with it.
  send_limiter_ = std::make_unique<rtc::DataRateLimiter>(static_cast<size_t>(bps / 8),
                                                         kLimiterPeriodSeconds);
  RTC_LOG(LS_INFO) << "RtpDataMediaChannel::SetSendBandwidth to " << bps << "bps.";
}

bool RtpDataMediaChannel::AddSendStream(const StreamParams& sp) {
  // A stream is keyed by its first SSRC. If that SSRC already appears as any SSRC of an existing
  // stream, the new stream is refused.
  if (!sp.has_ssrcs()) return false;
  if (HasSsrc(send_streams_, sp.first_ssrc())) {
    RTC_LOG(LS_WARNING) << "Not adding data send stream '" << sp.id
                        << "' with ssrc=" << sp.first_ssrc() << " because stream already exists.";
    return false;
  }
  send_streams_.push_back(sp);
  // One clock per first SSRC, with a random starting sequence number and timestamp offset.
  // Secondary SSRCs get no clock of their own.
  rtp_clock_by_send_ssrc_[sp.first_ssrc()] = std::make_unique<RtpClock>(
      kDataCodecClockrate, static_cast<uint16_t>(rtc::CreateRandomNonZeroId()),
      rtc::CreateRandomNonZeroId());
  RTC_LOG(LS_INFO) << "Added data send stream '" << sp.id << "' with ssrc=" << sp.first_ssrc();
  return true;
}

bool RtpDataMediaChannel::RemoveSendStream(uint32_t ssrc) {
  // Removes each stream holding `ssrc`, then erases the clock keyed by that SSRC if one exists.
  if (!HasSsrc(send_streams_, ssrc)) return false;
  RemoveStreamsWithSsrc(&send_streams_, ssrc);
  rtp_clock_by_send_ssrc_.erase(ssrc);
  return true;
}

bool RtpDataMediaChannel::AddRecvStream(const StreamParams& sp) {
  if (!sp.has_ssrcs()) return false;
  if (HasSsrc(recv_streams_, sp.first_ssrc())) {
    RTC_LOG(LS_WARNING) << "Not adding data recv stream '" << sp.id
                        << "' with ssrc=" << sp.first_ssrc() << " because stream already exists.";
    return false;
  }
  recv_streams_.push_back(sp);
  RTC_LOG(LS_INFO) << "Added data recv stream '" << sp.id << "' with ssrc=" << sp.first_ssrc();
  return true;
}

bool RtpDataMediaChannel::RemoveRecvStream(uint32_t ssrc) {
  // Returns true whether or not a stream was removed.
  RemoveStreamsWithSsrc(&recv_streams_, ssrc);
  return true;
}

void RtpDataMediaChannel::ResetUnsignaledRecvStream() {}

bool RtpDataMediaChannel::SetSend(bool send) {
  sending_ = send;
  return true;
}

bool RtpDataMediaChannel::SetReceive(bool receive) {
  receiving_ = receive;
  return true;
}

void RtpDataMediaChannel::OnReadyToSend(bool) {}

// Compares payload type ids only; names play no part.
bool RtpDataMediaChannel::HasRecvCodec(int payload_type) const {
  return std::any_of(recv_codecs_.begin(), recv_codecs_.end(),
                     [payload_type](const RtpDataCodec& c) { return c.id == payload_type; });
}

// Returns the first send codec whose name equals vrtc-data, ignoring case. Its id becomes the
// payload type, so a list naming vrtc-data under another id sends with that id.
const RtpDataCodec* RtpDataMediaChannel::FindSendCodecByName() const {
  for (const RtpDataCodec& codec : send_codecs_) {
    if (absl::EqualsIgnoreCase(codec.name, kVrtcDataCodecName)) return &codec;
  }
  return nullptr;
}

void RtpDataMediaChannel::OnPacketReceived(rtc::CopyOnWriteBuffer packet, int64_t) {
  RtpHeader header;
  size_t header_len = 0;
  // A packet too short for its header, or one lacking the 4 reserved bytes after the header, is
  // dropped without a log.
  if (!GetRtpHeader(packet.cdata(), packet.size(), &header) ||
      !GetRtpHeaderLen(packet.cdata(), packet.size(), &header_len) ||
      packet.size() < header_len + kReservedSpace) {
    return;
  }
  // Malformed packets have already been dropped by this point, so only well-formed ones produce
  // this warning.
  if (!receiving_) {
    RTC_LOG(LS_WARNING) << "Not receiving packet " << header.ssrc << ":" << header.seq_num
                        << " before SetReceive(true) called.";
    return;
  }
  // Packets with an unknown payload type are dropped silently.
  if (!HasRecvCodec(header.payload_type)) return;
  if (FindStreamWithSsrc(recv_streams_, header.ssrc) == nullptr) {
    RTC_LOG(LS_WARNING) << "Received packet for unknown ssrc: " << header.ssrc;
    return;
  }
  ReceiveDataParams params;
  params.ssrc = header.ssrc;
  params.type = DMT_TEXT;
  params.seq_num = header.seq_num;
  // The 32-bit RTP timestamp is narrowed to int for the callback.
  params.timestamp = static_cast<int>(header.timestamp);
  const size_t offset = header_len + kReservedSpace;
  // The pointer refers into `packet`, a by-value parameter, so receivers must copy the bytes
  // before returning. An empty message, made of the header and reserved bytes only, is delivered
  // with length 0.
  SignalDataReceived(params, reinterpret_cast<const char*>(packet.cdata()) + offset,
                     packet.size() - offset);
}

bool RtpDataMediaChannel::SendData(const SendDataParams& params,
                                   const rtc::CopyOnWriteBuffer& payload,
                                   SendDataResult* result) {
  // RTP data channels carry their send SSRC in the stream id.
  const uint32_t ssrc = static_cast<uint32_t>(params.sid);
  // Set first so that every early return below reports an error.
  if (result) *result = SDR_ERROR;
  if (!sending_) {
    RTC_LOG(LS_WARNING) << "Not sending packet with ssrc=" << ssrc
                        << " len=" << payload.size() << " before SetSend(true).";
    return false;
  }
  if (params.type != DMT_TEXT) {
    RTC_LOG(LS_WARNING) << "Not sending data because binary type is unsupported.";
    return false;
  }
  const StreamParams* found_stream = FindStreamWithSsrc(send_streams_, ssrc);
  if (found_stream == nullptr) {
    RTC_LOG(LS_WARNING) << "Not sending data because ssrc is unknown: " << ssrc;
    return false;
  }
  const RtpDataCodec* codec = FindSendCodecByName();
  if (codec == nullptr) {
    RTC_LOG(LS_WARNING) << "Not sending data because codec is unknown: " << kVrtcDataCodecName;
    return false;
  }
  const size_t packet_len = payload.size() + kDataPacketOverhead;
  // Refused without a log. For example, 1169 bytes of text make 1201 bytes.
  if (packet_len > kDataMaxRtpPacketLen) return false;

  // Converts microseconds to seconds for the limiter and the RTP clock, e.g. 10500000 us becomes
  // 10.5.
  const double now = static_cast<double>(clock_us_()) / kMicrosPerSecond;
  // For example, three 1100-byte messages use 3 * 1132 = 3396 of 3840, so a fourth 1132-byte
  // packet in the same period is refused.
  if (!send_limiter_->CanUse(packet_len, now)) {
    RTC_LOG(LS_VERBOSE) << "Dropped data packet of len=" << packet_len << "; already sent "
                        << send_limiter_->used_in_period() << "/"
                        << send_limiter_->max_per_period();
    return false;
  }

  // A stream added with this SSRC as a secondary one has no clock of its
  // own; it then shares the clock of its first SSRC.
  auto clock = rtp_clock_by_send_ssrc_.find(ssrc);
  // Fails only if the stream's first SSRC has no clock either.
  if (clock == rtp_clock_by_send_ssrc_.end()) {
    clock = rtp_clock_by_send_ssrc_.find(found_stream->first_ssrc());
    if (clock == rtp_clock_by_send_ssrc_.end()) return false;
  }
  RtpHeader header;
  header.payload_type = codec->id;
  header.ssrc = ssrc;
  clock->second->Tick(now, &header.seq_num, &header.timestamp);

  // Sized for the header, the reserved bytes and the payload only.
  rtc::CopyOnWriteBuffer packet(kMinRtpPacketLen + kReservedSpace + payload.size());
  if (!SetRtpHeader(packet.MutableData(), packet.size(), header)) return false;
  // SetRtpHeader fills only the fixed header, so the reserved bytes after it are zeroed here.
  memset(packet.MutableData() + kMinRtpPacketLen, 0, kReservedSpace);
  if (payload.size() > 0) {
    memcpy(packet.MutableData() + kMinRtpPacketLen + kReservedSpace, payload.cdata(),
           payload.size());
  }

  RTC_LOG(LS_VERBOSE) << "Sent RTP data packet: "
                      << " stream=" << found_stream->id << " ssrc=" << header.ssrc
                      << ", seqnum=" << header.seq_num << ", timestamp=" << header.timestamp
                      << ", len=" << payload.size();

  const bool sent = MediaChannel::SendPacket(&packet, rtc::PacketOptions());
  // Charged after the send whatever its outcome, at the same `now` used for the check.
  send_limiter_->Use(packet_len, now);
  if (!sent) return false;
  if (result) *result = SDR_SUCCESS;
  return true;
}

}  // namespace rtcmedia
