// The RS FEC payload header in front of every repair block, plain (6 + L
// bytes) or extended with a 16-bit group key (8 + L bytes).
//
//   plain:    base seq (2) | index (1) | k (1) | m (1) | L (1) | mask (L)
//   extended: group key (2) | the plain layout
//
// The mask names the protected sequence numbers other than the base: bit
// (7 - (d-1) % 8) of byte (d-1) / 8 stands for base + d. Both ends take the
// form from the "enable_smart_fec" setting; it is not signalled.
//
//   std::unique_ptr<RSFEC::RSFecHeader> header = RSFEC::CreateRsFecHeader(form);
//   if (!header->Parse(payload, size)) return;     // shorter than its header
//   uint16_t group = header->GetKey();
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_FEC_HEADER_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_FEC_HEADER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/copy_on_write_buffer.h"

namespace RSFEC {

// Longest mask: a group spans at most 257 sequence numbers.
constexpr size_t kMaxMaskLength = 32;
// k and m travel as single header bytes, so a group has at most 255 rows.
constexpr int kMaxRowsOnWire = 255;

class RSFecHeader {
 public:
  RSFecHeader();
  virtual ~RSFecHeader();

  // The group key: the base sequence number here, the group counter in the
  // extended form.
  virtual uint16_t GetKey() const { return base_seq; }
  virtual void SetKey(uint16_t /*key*/) {}
  // A new buffer: this header followed by the `size`-byte repair block.
  virtual rtc::CopyOnWriteBuffer Serialize(const uint8_t* block, size_t size) const;
  // Reads the fields from `payload`; the mask points into it. False when the
  // payload is shorter than the header it announces.
  virtual bool Parse(const uint8_t* payload, size_t size);
  // Bytes before the mask.
  virtual size_t FixedLength() const { return 6; }

  size_t HeaderLength() const { return FixedLength() + L; }
  // Whether base + d (d >= 1) is protected.
  bool MaskBit(int d) const;
  // base, then every protected sequence number in mask order.
  std::vector<uint16_t> ProtectedSequenceNumbers() const;
  // Calls `visit(seq)` for the same numbers in the same order without
  // building a list: the receiver walks them for every group it files or
  // drops.
  template <typename Visit>
  void ForEachProtectedSequenceNumber(Visit visit) const {
    visit(base_seq);
    if (mask == nullptr) return;
    for (int byte = 0; byte < L; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        if ((mask[byte] >> (7 - bit)) & 1) {
          visit(static_cast<uint16_t>(base_seq + 8 * byte + bit + 1));
        }
      }
    }
  }
  // Empty when brief; else key, base, mask bits, protected numbers, k, m.
  std::string ToString(bool brief) const;

  uint16_t base_seq = 0;
  uint8_t index = 0;
  uint8_t k = 0;
  uint8_t m = 0;
  uint8_t L = 0;
  const uint8_t* mask = nullptr;

 protected:
  void WriteFields(uint8_t* out) const;
  bool ParseFields(const uint8_t* payload, size_t size, size_t offset);
};

class RSFecHeaderEx : public RSFecHeader {
 public:
  RSFecHeaderEx();
  ~RSFecHeaderEx() override;
  uint16_t GetKey() const override { return key; }
  void SetKey(uint16_t new_key) override { key = new_key; }
  rtc::CopyOnWriteBuffer Serialize(const uint8_t* block, size_t size) const override;
  bool Parse(const uint8_t* payload, size_t size) override;
  size_t FixedLength() const override { return 8; }

  uint16_t key = 0;
};

// 0 the plain form, anything else the extended one.
std::unique_ptr<RSFecHeader> CreateRsFecHeader(int header_form);

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_FEC_HEADER_H_
