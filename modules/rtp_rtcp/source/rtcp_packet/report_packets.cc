#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace rtcp {

constexpr size_t ReportBlock::kLength;
constexpr uint8_t SenderReport::kPacketType;
constexpr uint8_t ReceiverReport::kPacketType;

bool ReportBlock::Parse(const uint8_t* buffer, size_t length) {
  if (length < kLength) {
    RTC_LOG(LS_ERROR) << "Report Block should be 24 bytes long";
    return false;
  }
  source_ssrc_ = ReadBigEndian32(&buffer[0]);
  fraction_lost_ = buffer[4];
  // Sign-extend the 24-bit two's complement value.
  const uint32_t lost = ReadBigEndian24(&buffer[5]);
  cumulative_lost_ = static_cast<int32_t>(lost << 8) >> 8;
  extended_high_seq_num_ = ReadBigEndian32(&buffer[8]);
  jitter_ = ReadBigEndian32(&buffer[12]);
  last_sr_ = ReadBigEndian32(&buffer[16]);
  delay_since_last_sr_ = ReadBigEndian32(&buffer[20]);
  return true;
}

void ReportBlock::Create(uint8_t* buffer) const {
  WriteBigEndian32(&buffer[0], source_ssrc_);
  buffer[4] = fraction_lost_;
  WriteBigEndian24(&buffer[5], static_cast<uint32_t>(cumulative_lost_) & 0xFFFFFF);
  WriteBigEndian32(&buffer[8], extended_high_seq_num_);
  WriteBigEndian32(&buffer[12], jitter_);
  WriteBigEndian32(&buffer[16], last_sr_);
  WriteBigEndian32(&buffer[20], delay_since_last_sr_);
}

bool ReportBlock::SetCumulativeLost(int32_t cumulative_lost) {
  if (cumulative_lost < kMinCumulativeLost || cumulative_lost > kMaxCumulativeLost) {
    RTC_LOG(LS_WARNING) << "Cumulative lost is too big to fit into Report Block";
    return false;
  }
  cumulative_lost_ = cumulative_lost;
  return true;
}

namespace {

bool ParseReportBlocks(const uint8_t* begin, size_t count, std::vector<ReportBlock>* out) {
  std::vector<ReportBlock> blocks(count);
  for (size_t i = 0; i < count; ++i) {
    if (!blocks[i].Parse(begin + i * ReportBlock::kLength, ReportBlock::kLength)) return false;
  }
  *out = std::move(blocks);
  return true;
}

}  // namespace

// Sender report: sender SSRC, NTP seconds and fraction, RTP timestamp,
// packet and octet counts, then the report blocks.
bool SenderReport::Parse(const CommonHeader& packet) {
  constexpr size_t kSenderInfoLength = 24;
  const size_t count = packet.count();
  if (packet.payload_size_bytes() < kSenderInfoLength + count * ReportBlock::kLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  std::vector<ReportBlock> blocks;
  if (!ParseReportBlocks(payload + kSenderInfoLength, count, &blocks)) return false;
  SetSenderSsrc(ReadBigEndian32(&payload[0]));
  ntp_ = ReadBigEndian64(&payload[4]);
  rtp_timestamp_ = ReadBigEndian32(&payload[12]);
  sender_packet_count_ = ReadBigEndian32(&payload[16]);
  sender_octet_count_ = ReadBigEndian32(&payload[20]);
  report_blocks_ = std::move(blocks);
  return true;
}

bool SenderReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks_.size() >= kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Too many report blocks (" << report_blocks_.size() + 1
                        << ") for sender report.";
    return false;
  }
  report_blocks_.push_back(block);
  return true;
}

bool SenderReport::SetReportBlocks(std::vector<ReportBlock> blocks) {
  if (blocks.size() > kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Too many report blocks (" << blocks.size() << ") for sender report.";
    return false;
  }
  report_blocks_ = std::move(blocks);
  return true;
}

size_t SenderReport::BlockLength() const {
  return kHeaderLength + 24 + report_blocks_.size() * ReportBlock::kLength;
}

bool SenderReport::Create(uint8_t* buffer, size_t* index, size_t max_length,
                          PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(report_blocks_.size(), kPacketType, LengthField(), buffer, index);
  WriteBigEndian32(&buffer[*index + 0], sender_ssrc());
  WriteBigEndian64(&buffer[*index + 4], ntp_);
  WriteBigEndian32(&buffer[*index + 12], rtp_timestamp_);
  WriteBigEndian32(&buffer[*index + 16], sender_packet_count_);
  WriteBigEndian32(&buffer[*index + 20], sender_octet_count_);
  *index += 24;
  for (const ReportBlock& block : report_blocks_) {
    block.Create(&buffer[*index]);
    *index += ReportBlock::kLength;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

bool ReceiverReport::Parse(const CommonHeader& packet) {
  const size_t count = packet.count();
  if (packet.payload_size_bytes() < 4 + count * ReportBlock::kLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain all the data.";
    return false;
  }
  std::vector<ReportBlock> blocks;
  if (!ParseReportBlocks(packet.payload() + 4, count, &blocks)) return false;
  SetSenderSsrc(ReadBigEndian32(packet.payload()));
  report_blocks_ = std::move(blocks);
  return true;
}

bool ReceiverReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks_.size() >= kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Too many report blocks (" << report_blocks_.size() + 1
                        << ") for receiver report.";
    return false;
  }
  report_blocks_.push_back(block);
  return true;
}

bool ReceiverReport::SetReportBlocks(std::vector<ReportBlock> blocks) {
  if (blocks.size() > kMaxNumberOfReportBlocks) {
    RTC_LOG(LS_WARNING) << "Too many report blocks (" << blocks.size()
                        << ") for receiver report.";
    return false;
  }
  report_blocks_ = std::move(blocks);
  return true;
}

size_t ReceiverReport::BlockLength() const {
  return kHeaderLength + 4 + report_blocks_.size() * ReportBlock::kLength;
}

bool ReceiverReport::Create(uint8_t* buffer, size_t* index, size_t max_length,
                            PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  CreateHeader(report_blocks_.size(), kPacketType, LengthField(), buffer, index);
  WriteBigEndian32(&buffer[*index], sender_ssrc());
  *index += 4;
  for (const ReportBlock& block : report_blocks_) {
    block.Create(&buffer[*index]);
    *index += ReportBlock::kLength;
  }
  return true;
}

}  // namespace rtcp
}  // namespace vrtc
