/*
 * Sets up the coder and runs the sending side of RS FEC. The constructor prepares the field tables
 * and starts both unwrappers at 2^40. Encode checks a group, builds its sequence mask, packs each
 * packet as a length-prefixed block, runs RsEncode and appends one serialized header plus repair
 * block per repair row; TakeEncodedPayloads drains what Encode appended. GetFecHeaderLength reads
 * the header length from a payload's fixed part.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/reed_solomon/gf256.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_code.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace RSFEC {
namespace {

// Sequence numbers one header can describe: the base and 8·32 mask bits.
constexpr int kMaxGroupSpan = 8 * static_cast<int>(kMaxMaskLength);

}  // namespace

RecvInfo::RecvInfo() = default;
RecvInfo::~RecvInfo() = default;
RecvInfo::RecvInfo(RecvInfo&&) = default;
RecvInfo& RecvInfo::operator=(RecvInfo&&) = default;

RSFec::RSFec(int role, int header_form, uint32_t media_ssrc, uint32_t fec_ssrc,
             const rtc::MonotonicClock* clock)
    : role_(role),
      header_form_(header_form),
      media_ssrc_(media_ssrc),
      fec_ssrc_(fec_ssrc),
      clock_(clock ? clock : rtc::MonotonicClock::System()) {
  // Prepares the field tables before any coding; the result is not checked.
  GfInit(2);
  // A multiple of 65,536 far from zero: see media_packets_.
  constexpr int64_t kUnwrapOrigin = int64_t{1} << 40;
  media_unwrapper_.UpdateLast(kUnwrapOrigin);
  key_unwrapper_.UpdateLast(kUnwrapOrigin);
  RTC_LOG(LS_INFO) << "Create Rsfec:" << static_cast<const void*>(this) << " Type:" << header_form_
                   << " Ssrc:" << media_ssrc_ << ":" << fec_ssrc_;
}

RSFec::~RSFec() = default;

int RSFec::HeaderFormFromConfig() {
  return ::VexoGlobalConfig::GetInstance()->EnableSmartFec >= 1 ? 1 : 0;
}

void RSFec::Encode(std::vector<vrtc::RtpPacket>& packets, uint8_t k, uint8_t m) {
  // The group must hold exactly k packets, need at least one repair row and fit the header's row
  // limit.
  if (packets.empty() || packets.size() != k || m == 0 || k + m > kMaxRowsOnWire) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Group of " << packets.size() << " packets, k:" << int{k}
                        << " m:" << int{m} << " cannot be encoded; sent unprotected";
    return;
  }
  const uint16_t base = packets.front().SequenceNumber();
  // The 16-bit subtraction handles wraparound: base 65530 and last 4 give span 10.
  const int span = static_cast<uint16_t>(packets.back().SequenceNumber() - base);
  if (span > kMaxGroupSpan) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Group spans " << span + 1
                        << " sequence numbers; sent unprotected";
    return;
  }
  uint8_t mask[kMaxMaskLength] = {};
  int previous = 0;
  size_t largest = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const int d = static_cast<uint16_t>(packets[i].SequenceNumber() - base);
    if (i > 0) {
      // Offsets must rise strictly and stay within the span; a packet numbered past the last one
      // fails the second test.
      if (d <= previous || d > span) {
        RTC_LOG(LS_WARNING) << "[RSFEC] Group packets out of order; sent unprotected";
        return;
      }
      // Offset d sets bit d-1, most significant bit first. For base 100 and packets 100, 101 and
      // 103, mask[0] = 0x80 | 0x20 = 0xA0; the base itself has no bit.
      mask[(d - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((d - 1) % 8));
      previous = d;
    }
    largest = std::max(largest, packets[i].size());
  }

  std::unique_ptr<RSFecHeader> header = CreateRsFecHeader(header_form_);
  // The key comes from a 16-bit counter and wraps after 65,535 groups.
  header->SetKey(group_counter_);
  ++group_counter_;
  header->base_seq = base;
  header->k = k;
  header->m = m;
  // L is the span in bytes rounded up: span 3 gives 1, and span 0 gives 0.
  header->L = static_cast<uint8_t>((span + 7) / 8);
  header->mask = mask;

  // Two bytes hold the length prefix; shorter packets keep the zero fill of `data` after their
  // bytes.
  const size_t block_size = largest + 2;
  std::vector<uint8_t> data(static_cast<size_t>(k) * block_size, 0);
  std::vector<uint8_t> repair(static_cast<size_t>(m) * block_size, 0);
  std::vector<RsBlock> blocks(k);
  for (size_t j = 0; j < packets.size(); ++j) {
    vrtc::RtpPacket& packet = packets[j];
    packet.ZeroMutableExtensions();
    uint8_t* block = data.data() + j * block_size;
    // Padding is left out of the block, although `largest` above counts it.
    const size_t length = packet.headers_size() + packet.payload_size();
    vrtc::WriteBigEndian16(block, static_cast<uint16_t>(length));
    memcpy(block + 2, packet.data(), length);
    blocks[j].block = block;
    blocks[j].row = static_cast<uint8_t>(j);
  }
  const RsParams params{k, m, static_cast<int>(block_size)};
  // On failure nothing is appended, but the counter has already advanced.
  if (RsEncode(params, blocks.data(), repair.data()) != kRsOk) return;
  for (int i = 0; i < m; ++i) {
    // One header object serves every repair packet; only the index changes between them.
    header->index = static_cast<uint8_t>(k + i);
    encoded_.push_back(header->Serialize(repair.data() + i * block_size, block_size));
  }
}

std::list<rtc::CopyOnWriteBuffer> RSFec::TakeEncodedPayloads() {
  std::list<rtc::CopyOnWriteBuffer> payloads;
  payloads.swap(encoded_);
  return payloads;
}

size_t RSFec::GetFecHeaderLength(const uint8_t* payload, size_t size) const {
  // A payload shorter than its fixed part yields the fixed size. Otherwise the last fixed byte
  // holds L: in form 1 with payload[7] = 32, the result is 40.
  if (size < 2) return 0;
  const size_t fixed = header_form_ == 0 ? 6 : 8;
  if (size < fixed) return fixed;
  return fixed + payload[fixed - 1];
}

}  // namespace RSFEC
