/*
 * Encodes and decodes the system's own RTCP messages exchanged with the media server. Packet types
 * 220 and 221 are standalone RTCP blocks: MakeRoom, CreateHeader and a fixed body fill the
 * caller's buffer. User-request subclasses supply only EntriesLength and WriteEntries behind one
 * shared Create. The APP messages put their whole body into App data at construction or in a
 * setter, and their Parse methods read that data back, often from an App moved in by a
 * constructor. Remote estimate fields go through one serializer object shared by the whole
 * process.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"

#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace rtcp {

// Out-of-line definitions of the static constexpr members, needed before C++17 whenever one is
// odr-used, for example bound to a const reference by logging.
constexpr uint8_t RemoteSimulcastControl::kPacketType;
constexpr uint8_t UserRequest::kPacketType;
constexpr size_t UserRequest::kRequestHeaderLength;
constexpr uint8_t RTCPReliablePacket::kSubType;
constexpr uint8_t RTCPReliableAck::kSubType;
constexpr uint8_t RemoteEstimate::kSubType;
constexpr uint8_t SendSideBweFeedback::kSubType;
constexpr uint8_t RemoteRecentRtpQualityStats::kSubType;
constexpr uint8_t RemoteBurstLossLengthEstimate::kSubType;
constexpr uint8_t RemoteVideoRtpPacingStats::kSubType;

// ---- Type 220.

bool RemoteSimulcastControl::Parse(const CommonHeader& packet) {
  // Each entry is 8 bytes: SSRC, a byte whose top bit is the flag, the layer mask byte, and two
  // bytes that are not read.
  constexpr size_t kEntryLength = 8;
  const size_t count = packet.count();
  // 4 bytes of sender SSRC, then one entry per header count. For example, count 2 needs at least
  // 20 payload bytes.
  if (packet.payload_size_bytes() < 4 + kEntryLength * count) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  SetSenderSsrc(ReadBigEndian32(payload));
  // Cleared only after the size check, so a too-short packet leaves earlier entries in place and a
  // good one replaces them rather than appending.
  entries_.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = payload + 4 + kEntryLength * i;
    Entry parsed{ReadBigEndian32(entry), entry[5], (entry[4] & 0x80) != 0};
    // Logs bytes 4 and 5 as one 16-bit value, flag bit included.
    RTC_LOG(LS_SENSITIVE) << "CSS Layers " << (entry[4] * 256 + entry[5]) << " from Server.";
    if (parsed.layer_mask == 0 && parsed.flag) {
      RTC_LOG(LS_SENSITIVE) << "Nobody is subscribing this stream now";
    }
    entries_.push_back(parsed);
  }
  return true;
}

bool RemoteSimulcastControl::Create(uint8_t* buffer, size_t* index, size_t max_length,
                                    PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  // Count 1 in the header and a body of just the sender SSRC, matching BlockLength; entries are
  // never written.
  CreateHeader(1, kPacketType, LengthField(), buffer, index);
  WriteBigEndian32(buffer + *index, sender_ssrc());
  *index += 4;
  return true;
}

// ---- Type 221.

const char* UserRequest::RequestTypeName(uint8_t request_type) {
  // Indexed by request type, so the order must follow the RequestType values. Type 9, past the
  // table, yields kNames[0].
  static const char* const kNames[] = {"unkown", "ack", "version", "set_layer", "pause", "resume"};
  if (request_type >= sizeof(kNames) / sizeof(kNames[0])) return kNames[0];
  return kNames[request_type];
}

bool UserRequest::Parse(const CommonHeader& packet) {
  // The 4-byte request header: type, one byte that is not read, and a 16-bit sequence number.
  if (packet.payload_size_bytes() < kRequestHeaderLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  request_type_ = packet.payload()[0];
  request_sequence_number_ = ReadBigEndian16(packet.payload() + 2);
  // Entry bytes after the header are left for the caller; UserRequestAck::Parse takes those bytes
  // separately.
  RTC_LOG(LS_ERROR) << "User request " << RequestTypeName(request_type_) << " seq "
                    << request_sequence_number_;
  return true;
}

bool UserRequest::Create(uint8_t* buffer, size_t* index, size_t max_length,
                         PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  // Computed before anything is written, so the check below aborts the process if the header,
  // request header and EntriesLength advance *index by anything other than BlockLength.
  const size_t index_end = *index + BlockLength();
  CreateHeader(1, kPacketType, LengthField(), buffer, index);
  buffer[*index] = request_type_;
  // Byte 1 is always sent as 1 and ignored by Parse.
  buffer[*index + 1] = 1;
  WriteBigEndian16(buffer + *index + 2, request_sequence_number_);
  *index += kRequestHeaderLength;
  // Subclasses write exactly EntriesLength bytes here; the base class writes none.
  WriteEntries(buffer + *index);
  *index += EntriesLength();
  RTC_CHECK(*index == index_end);
  return true;
}

void UserRequestLayer::WriteEntries(uint8_t* buffer) const {
  for (const Entry& entry : entries_) {
    WriteBigEndian32(buffer, entry.ssrc);
    WriteBigEndian16(buffer + 4, entry.layer);
    // second_value is never serialized; the last two bytes of each 8-byte entry are always zero.
    WriteBigEndian16(buffer + 6, 0);
    buffer += 8;
  }
}

void UserPauseOrResume::WriteEntries(uint8_t* buffer) const {
  for (uint32_t ssrc : ssrcs_) {
    WriteBigEndian32(buffer, ssrc);
    buffer += 4;
  }
}

bool UserRequestAck::Parse(const uint8_t* data, size_t size) {
  // Needs the full 4-byte body, though only the first two bytes carry the acknowledged sequence
  // number.
  if (size < 4) {
    RTC_LOG(LS_ERROR) << "Report Block should be 4 bytes long";
    return false;
  }
  acked_sequence_number_ = ReadBigEndian16(data);
  return true;
}

void UserRequestAck::WriteEntries(uint8_t* buffer) const {
  WriteBigEndian16(buffer, acked_sequence_number_);
  // Two zero bytes fill the entry out to the 4 bytes EntriesLength reports.
  WriteBigEndian16(buffer + 2, 0);
}

// ---- APP 15 and 16.

namespace {

// Sub-type, "vexo" name and sender SSRC, shared by the APP messages built in this file.
void SetVexoApp(App* app, uint8_t sub_type, uint32_t ssrc) {
  app->SetSubType(sub_type);
  app->SetName(kVexoAppName);
  app->SetSenderSsrc(ssrc);
}

}  // namespace

RTCPReliablePacket::RTCPReliablePacket(RTCPReliableType type, uint32_t sequence_number,
                                       uint32_t ssrc, rtc::CopyOnWriteBuffer content)
    : type_(type), sequence_number_(sequence_number), content_(std::move(content)) {
  SetVexoApp(this, kSubType, ssrc);
  // Sequence number, type, content, zeros up to the next 32-bit boundary.
  std::vector<uint8_t> data((5 + content_.size() + 3) / 4 * 4, 0);
  WriteBigEndian32(data.data(), sequence_number_);
  data[4] = static_cast<uint8_t>(type_);
  // Skips the copy for empty content.
  if (content_.size() > 0) memcpy(data.data() + 5, content_.cdata(), content_.size());
  SetData(data.data(), data.size());
}

std::unique_ptr<RTCPReliablePacket> RTCPReliablePacket::Parse(const App& app) {
  if (app.data_size() < 8) return nullptr;
  const uint8_t* data = app.data();
  // Content is every byte after offset 5, padding included. Sending 6 content bytes yields 12 data
  // bytes and 7 received content bytes.
  return std::make_unique<RTCPReliablePacket>(
      static_cast<RTCPReliableType>(data[4]), ReadBigEndian32(data), app.sender_ssrc(),
      rtc::CopyOnWriteBuffer(data + 5, app.data_size() - 5));
}

RTCPReliableAck::RTCPReliableAck(RTCPReliableType type, uint32_t sequence_number, uint32_t ssrc)
    : type_(type), sequence_number_(sequence_number) {
  SetVexoApp(this, kSubType, ssrc);
  // Fixed 8 bytes: sequence number, type, three zero bytes. Parse accepts nothing else.
  uint8_t data[8] = {};
  WriteBigEndian32(data, sequence_number_);
  data[4] = static_cast<uint8_t>(type_);
  SetData(data, sizeof(data));
}

std::unique_ptr<RTCPReliableAck> RTCPReliableAck::Parse(const App& app) {
  if (app.data_size() != 8) return nullptr;
  return std::make_unique<RTCPReliableAck>(static_cast<RTCPReliableType>(app.data()[4]),
                                           ReadBigEndian32(app.data()), app.sender_ssrc());
}

// ---- APP 13.

namespace {

// The largest 24-bit value, so finite rates of 16777215 kbps and above cannot be told apart from
// infinity.
constexpr uint32_t kPlusInfinityKbps = 0xFFFFFF;

// Field id (1 byte) and value in kbps (3 bytes), 0xFFFFFF for plus infinity.
class LinkCapacitySerializer final : public RemoteEstimateSerializer {
 public:
  bool Parse(absl::Span<const uint8_t> src, NetworkStateEstimate* target) const override {
    // A bad size returns before any field is touched, leaving `target` as it was.
    if (src.size() % 4 != 0) return false;
    for (size_t i = 0; i < src.size(); i += 4) {
      DataRate* field = FieldById(src[i], target);
      // Unknown ids are skipped, not rejected; fields absent from the data keep their old values.
      if (field == nullptr) continue;
      const uint32_t kbps = ReadBigEndian24(&src[i + 1]);
      *field = kbps == kPlusInfinityKbps ? DataRate::PlusInfinity()
                                         : DataRate::KilobitsPerSec(kbps);
    }
    return true;
  }

  std::vector<uint8_t> Serialize(const NetworkStateEstimate& src) const override {
    std::vector<uint8_t> out;
    const DataRate fields[] = {src.link_capacity_lower, src.link_capacity_upper};
    for (uint8_t id = 1; id <= 2; ++id) {
      const DataRate value = fields[id - 1];
      // The field is left out entirely, so the output has 4 bytes instead of 8 and a parser keeps
      // its previous value for it.
      if (value.IsMinusInfinity()) {
        RTC_LOG(LS_WARNING) << "Trying to serialize MinusInfinity";
        continue;
      }
      uint32_t kbps = kPlusInfinityKbps;
      if (!value.IsPlusInfinity()) {
        // Integer division truncates toward zero: 1999 bps gives 1 kbps, and -500 bps gives 0.
        const int64_t truncated = value.bps() / 1000;
        if (truncated >= kPlusInfinityKbps) {
          RTC_LOG(LS_WARNING) << value << " is larger than max ("
                              << DataRate::KilobitsPerSec(kPlusInfinityKbps)
                              << "), encoded as PlusInfinity.";
        } else {
          // Negative rates cannot travel; they go as 0.
          kbps = truncated < 0 ? 0 : static_cast<uint32_t>(truncated);
        }
      }
      uint8_t field[4];
      field[0] = id;
      WriteBigEndian24(field + 1, kbps);
      out.insert(out.end(), field, field + 4);
    }
    return out;
  }

 private:
  static DataRate* FieldById(uint8_t id, NetworkStateEstimate* target) {
    switch (id) {
      case 1:
        return &target->link_capacity_lower;
      case 2:
        return &target->link_capacity_upper;
      default:
        return nullptr;
    }
  }
};

}  // namespace

const RemoteEstimateSerializer* GetRemoteEstimateSerializer() {
  // The function-local static is initialized once, even with concurrent first callers, and never
  // deleted.
  static const RemoteEstimateSerializer* const serializer = new LinkCapacitySerializer();
  return serializer;
}

RemoteEstimate::RemoteEstimate() {
  SetSubType(kSubType);
  SetName(kRemoteEstimateAppName);
  SetSenderSsrc(0);
}

// Takes over a received App; estimate_ stays default until ParseData succeeds.
RemoteEstimate::RemoteEstimate(App&& app) : App(std::move(app)) {}

bool RemoteEstimate::ParseData() {
  return GetRemoteEstimateSerializer()->Parse(absl::MakeConstSpan(data(), data_size()),
                                              &estimate_);
}

void RemoteEstimate::SetEstimate(NetworkStateEstimate estimate) {
  estimate_ = estimate;
  // Encodes from the stored estimate, so data and estimate() always describe the same values after
  // this call.
  const std::vector<uint8_t> data = GetRemoteEstimateSerializer()->Serialize(estimate_);
  SetData(data.data(), data.size());
}

// ---- APP 18.

bool SendSideBweFeedback::Parse() {
  const uint8_t* const data = this->data();
  const size_t size = data_size();
  // Fixed part is 9 bytes: leading byte, 16-bit sequence number, 16-bit kbps, 16-bit RTT, loss
  // byte, SSRC count.
  if (size < 9) return false;
  // Built apart and moved into record_ only at the end, so any early false leaves the previous
  // record unchanged.
  auto record = std::make_shared<SendSideBweRecord>();
  record->leading_byte = data[0];
  record->feedback_sequence_number = ReadBigEndian16(data + 1);
  // Wire value is kbps; even 65535 kbps becomes 65535000 bps, which fits int32.
  record->bitrate_bps = static_cast<int32_t>(ReadBigEndian16(data + 3)) * 1000;
  record->rtt_ms = ReadBigEndian16(data + 5);
  record->fraction_loss = data[7];
  const uint8_t ssrc_count = data[8];
  size_t pos = 9;
  for (uint8_t s = 0; s < ssrc_count; ++s) {
    if (pos + 5 > size) return false;
    const uint32_t ssrc = ReadBigEndian32(data + pos);
    const uint8_t spatial_count = data[pos + 4];
    pos += 5;
    // Each SSRC starts with four empty spatial layers. emplace keeps an existing entry, so a
    // repeated SSRC adds into the first one.
    auto inserted = record->layer_bitrates.emplace(ssrc, std::vector<std::vector<int32_t>>(4));
    std::vector<std::vector<int32_t>>& spatial_layers = inserted.first->second;
    for (uint8_t sp = 0; sp < spatial_count; ++sp) {
      if (pos + 2 > size) return false;
      const uint8_t spatial_index = data[pos];
      const uint8_t temporal_count = data[pos + 1];
      pos += 2;
      // Grows but never shrinks; spatial index 5 makes the vector 6 long.
      if (spatial_layers.size() < spatial_index + 1u) spatial_layers.resize(spatial_index + 1u);
      std::vector<int32_t>& temporal_layers = spatial_layers[spatial_index];
      for (uint8_t tp = 0; tp < temporal_count; ++tp) {
        if (pos + 3 > size) return false;
        const uint8_t temporal_index = data[pos];
        // Temporal entries must be numbered 0, 1, 2 in order; any other index fails the whole
        // parse.
        if (temporal_index != tp) {
          RTC_LOG(LS_ERROR) << "[SSBWE_ERROR] tp_idx: " << static_cast<int>(tp)
                            << ", enc_tmproal_index: " << static_cast<int>(temporal_index);
          return false;
        }
        if (temporal_layers.size() < tp + 1u) temporal_layers.resize(tp + 1u);
        temporal_layers[tp] = static_cast<int32_t>(ReadBigEndian16(data + pos + 1)) * 1000;
        pos += 3;
      }
    }
  }
  record_ = std::move(record);
  return true;
}

// ---- APP 19, 20, 21.

RemoteRecentRtpQualityStats::RemoteRecentRtpQualityStats() { SetVexoApp(this, kSubType, 0); }

void RemoteRecentRtpQualityStats::SetStats(const RecentRtpQualityStats& stats) {
  stats_ = stats;
  // 8 bytes: value1 as 32 bits, then value2 and value3 as 16 bits each, matching Parse below.
  uint8_t data[8];
  WriteBigEndian32(data, stats.value1);
  WriteBigEndian16(data + 4, stats.value2);
  WriteBigEndian16(data + 6, stats.value3);
  SetData(data, sizeof(data));
}

bool RemoteRecentRtpQualityStats::Parse() {
  // Exactly 8 bytes; on failure stats_ is left untouched.
  if (data_size() != 8) {
    RTC_LOG(LS_ERROR) << "RemoteRecentRtpQualityStats data_size is not 8";
    return false;
  }
  stats_.value1 = ReadBigEndian32(data());
  stats_.value2 = ReadBigEndian16(data() + 4);
  stats_.value3 = ReadBigEndian16(data() + 6);
  return true;
}

RemoteBurstLossLengthEstimate::RemoteBurstLossLengthEstimate() { SetVexoApp(this, kSubType, 0); }

void RemoteBurstLossLengthEstimate::SetEstimate(const BurstLossLengthEstimate& estimate) {
  estimate_ = estimate;
  // SSRC, 16-bit report id, then the two burst lengths, one byte each.
  uint8_t data[8];
  WriteBigEndian32(data, estimate.media_ssrc);
  WriteBigEndian16(data + 4, estimate.report_id);
  data[6] = estimate.burst_loss_length_before_recovery;
  data[7] = estimate.burst_loss_length_after_recovery;
  SetData(data, sizeof(data));
}

bool RemoteBurstLossLengthEstimate::Parse() {
  // Exact size required; on failure estimate_ keeps its previous values.
  if (data_size() != 8) return false;
  estimate_.media_ssrc = ReadBigEndian32(data());
  estimate_.report_id = ReadBigEndian16(data() + 4);
  estimate_.burst_loss_length_before_recovery = data()[6];
  estimate_.burst_loss_length_after_recovery = data()[7];
  return true;
}

RemoteVideoRtpPacingStats::RemoteVideoRtpPacingStats() { SetVexoApp(this, kSubType, 0); }

void RemoteVideoRtpPacingStats::SetStats(const VideoRtpPacingStats& stats) {
  stats_ = stats;
  // SSRC, report id, pacing time; this class is only ever encoded here.
  uint8_t data[8];
  WriteBigEndian32(data, stats.media_ssrc);
  WriteBigEndian16(data + 4, stats.report_id);
  WriteBigEndian16(data + 6, stats.pacing_time_ms);
  SetData(data, sizeof(data));
}

}  // namespace rtcp
}  // namespace vrtc
