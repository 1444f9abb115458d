// The XOR parity engine under ULPFEC (carried in RED) and FlexFEC.
//
// Sending: a block of up to 48 media RTP packets goes in, parity packets come
// out, each the XOR of the media packets its packet-mask row names. Receiving:
// media and parity packets go in one at a time; whenever a parity packet
// covers exactly one missing media packet, that packet is rebuilt and
// appended to the caller's recovered list. The wire layout of the parity
// header is left to a reader/writer pair chosen at construction, so the same
// engine speaks both formats.
//
//   auto fec = vrtc::ForwardErrorCorrection::CreateUlpfec(ssrc);
//   std::list<vrtc::ForwardErrorCorrection::Packet*> parity;
//   fec->EncodeFec(media, /*protection_factor=*/85, 0, false, vrtc::kFecMaskRandom, &parity);
//
//   vrtc::ForwardErrorCorrection::RecoveredPacketList recovered;
//   fec->DecodeFec(received, &recovered);
//   for (auto& packet : recovered) if (!packet->returned) { ...deliver...; }
//
// Not synchronised: each owner serialises its calls.
#ifndef MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_
#define MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <memory>
#include <vector>

#include "api/scoped_refptr.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

class FecHeaderReader;
class FecHeaderWriter;

enum FecMaskType {
  kFecMaskRandom = 0,
  kFecMaskBursty = 1,
};

// The FEC parameters of every video FEC generator and controller.
struct FecProtectionParams {
  // ULPFEC and FlexFEC: parity packets per media packet in 1/256 (0..255).
  // RS and RQ FEC: in 1/255 of the protected packets, may exceed 255.
  int fec_rate = 0;
  int max_fec_frames = 0;
  int fec_mask_type = kFecMaskRandom;
  // Representative loss-burst length in packets; 0 when not measured.
  int burst_loss_len = 0;
  // Loss fraction 0..1 and round-trip time (ms) of the last report; filled in
  // the delta-frame record only.
  float loss = 0.0f;
  float rtt = 0.0f;
};

class ForwardErrorCorrection {
 public:
  // Bytes shared between the engine's lists by reference count.
  class Packet {
   public:
    Packet();
    virtual ~Packet();
    int32_t AddRef() const;
    int32_t Release() const;

    rtc::CopyOnWriteBuffer data;

   private:
    mutable int32_t ref_count_ = 0;
  };

  // One packet handed to the decoder by a receiver.
  struct ReceivedPacket {
    ReceivedPacket();
    ~ReceivedPacket();
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    bool is_fec = false;
    rtc::scoped_refptr<Packet> pkt;
  };

  // A media packet that arrived (was_recovered false) or was rebuilt.
  struct RecoveredPacket {
    RecoveredPacket();
    ~RecoveredPacket();
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    bool was_recovered = false;
    // Already handed to the application side.
    bool returned = false;
    rtc::scoped_refptr<Packet> pkt;
  };

  // A media packet a stored parity packet protects; pkt null until known.
  struct ProtectedPacket {
    ProtectedPacket();
    ~ProtectedPacket();
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    rtc::scoped_refptr<Packet> pkt;
  };

  // A stored parity packet with its parsed header.
  struct ReceivedFecPacket {
    ReceivedFecPacket();
    ~ReceivedFecPacket();
    uint32_t ssrc = 0;
    uint16_t seq_num = 0;
    // Sorted by sequence number.
    std::list<std::unique_ptr<ProtectedPacket>> protected_packets;
    uint32_t protected_ssrc = 0;
    uint16_t seq_num_base = 0;
    size_t packet_mask_offset = 0;
    size_t packet_mask_size = 0;
    size_t fec_header_size = 0;
    size_t protection_length = 0;
    rtc::scoped_refptr<Packet> pkt;
  };

  using PacketList = std::list<std::unique_ptr<Packet>>;
  using RecoveredPacketList = std::list<std::unique_ptr<RecoveredPacket>>;
  using ReceivedFecPacketList = std::list<std::unique_ptr<ReceivedFecPacket>>;

  static constexpr size_t kRtpHeaderSize = 12;
  static constexpr size_t kIpPacketSize = 1500;
  static constexpr size_t kTransportOverhead = 28;
  static constexpr size_t kMaxMediaPackets = 48;
  static constexpr size_t kMaxFecPackets = 48;
  static constexpr size_t kUlpfecMaskSizeLBitClear = 2;
  static constexpr size_t kUlpfecMaskSizeLBitSet = 6;
  static constexpr size_t kMaskBufferSize = kMaxMediaPackets * kUlpfecMaskSizeLBitSet;

  ~ForwardErrorCorrection();
  ForwardErrorCorrection(const ForwardErrorCorrection&) = delete;
  ForwardErrorCorrection& operator=(const ForwardErrorCorrection&) = delete;

  // Parity and protected SSRC are both `ssrc`.
  static std::unique_ptr<ForwardErrorCorrection> CreateUlpfec(uint32_t ssrc);
  static std::unique_ptr<ForwardErrorCorrection> CreateFlexfec(uint32_t ssrc,
                                                               uint32_t protected_media_ssrc);

  // Builds the parity packets of one block of whole RTP packets. On 0 the
  // output (which must be empty) points into the engine's own packets, valid
  // until the next call; -1 leaves it empty.
  int EncodeFec(const PacketList& media_packets, uint8_t protection_factor,
                int num_important_packets, bool use_unequal_protection,
                FecMaskType fec_mask_type, std::list<Packet*>* fec_packets);

  // (media × rate + 128) >> 8, but at least 1 when the rate is above 0.
  static int NumFecPackets(int num_media_packets, int protection_factor);

  // Files one received packet and rebuilds what it makes recoverable.
  // `recovered_packets` is the caller's and must be the same on every call;
  // rebuilt packets are appended with `returned` clear.
  void DecodeFec(const ReceivedPacket& received_packet, RecoveredPacketList* recovered_packets);

  // Empties `recovered_packets` and the stored parity packets.
  void ResetState(RecoveredPacketList* recovered_packets);

  size_t MaxPacketOverhead() const;
  size_t MaxFecPackets() const;
  // The parity stream's SSRC and the SSRC it protects.
  uint32_t ssrc() const { return ssrc_; }
  uint32_t protected_media_ssrc() const { return protected_media_ssrc_; }

  // Sequence number (bytes 2-3) and SSRC (bytes 8-11) of an RTP packet.
  static uint16_t ParseSequenceNumber(const uint8_t* packet);
  static uint32_t ParseSsrc(const uint8_t* packet);

  // Stored parity packets, for tests.
  const ReceivedFecPacketList& received_fec_packets() const { return received_fec_packets_; }

 private:
  ForwardErrorCorrection(std::unique_ptr<FecHeaderReader> reader,
                         std::unique_ptr<FecHeaderWriter> writer, uint32_t ssrc,
                         uint32_t protected_media_ssrc);

  // Spreads the mask columns over the block's sequence-number span, zero
  // columns for the missing numbers. False (logged) when it exceeds 48.
  bool InsertZerosInPacketMasks(const PacketList& media_packets, size_t num_fec_packets);
  void GenerateFecPayloads(const PacketList& media_packets, size_t num_fec_packets);
  void FinalizeFecHeaders(size_t num_fec_packets, uint32_t media_ssrc, uint16_t seq_num_base);

  void InsertPacket(const ReceivedPacket& received_packet, RecoveredPacketList* recovered_packets);
  void InsertMediaPacket(const ReceivedPacket& received_packet,
                         RecoveredPacketList* recovered_packets);
  void InsertFecPacket(const RecoveredPacketList& recovered_packets,
                       const ReceivedPacket& received_packet);
  // Gives a newly known media packet to every stored parity packet that
  // protects it.
  void UpdateCoveringFecPackets(const RecoveredPacket& packet);
  void AttemptRecovery(RecoveredPacketList* recovered_packets);
  bool RecoverPacket(const ReceivedFecPacket& fec_packet, RecoveredPacket* recovered_packet) const;
  static void DiscardOldRecoveredPackets(RecoveredPacketList* recovered_packets);
  static void InsertSorted(RecoveredPacketList* list, std::unique_ptr<RecoveredPacket> packet);

  const uint32_t ssrc_;
  const uint32_t protected_media_ssrc_;
  std::unique_ptr<FecHeaderReader> fec_header_reader_;
  std::unique_ptr<FecHeaderWriter> fec_header_writer_;
  std::vector<Packet> generated_fec_packets_;
  ReceivedFecPacketList received_fec_packets_;
  uint8_t packet_masks_[kMaskBufferSize];
  uint8_t tmp_packet_masks_[kMaskBufferSize];
  size_t packet_mask_size_ = 0;
};

// Reads the header of a received parity packet into the engine's layout.
class FecHeaderReader {
 public:
  virtual ~FecHeaderReader();
  size_t MaxMediaPackets() const { return max_media_packets_; }
  size_t MaxFecPackets() const { return max_fec_packets_; }
  // Fills the header fields of `fec_packet` from its bytes, which it may
  // rewrite in place; false drops the packet.
  virtual bool ReadFecHeader(ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const = 0;

 protected:
  FecHeaderReader(size_t max_media_packets, size_t max_fec_packets)
      : max_media_packets_(max_media_packets), max_fec_packets_(max_fec_packets) {}

 private:
  const size_t max_media_packets_;
  const size_t max_fec_packets_;
};

// Turns a generated parity packet into its wire header.
class FecHeaderWriter {
 public:
  virtual ~FecHeaderWriter();
  size_t MaxMediaPackets() const { return max_media_packets_; }
  size_t MaxFecPackets() const { return max_fec_packets_; }
  size_t MaxPacketOverhead() const { return max_packet_overhead_; }
  // Mask bytes the wire form of one row needs.
  virtual size_t MinPacketMaskSize(const uint8_t* packet_mask, size_t packet_mask_size) const = 0;
  // Header bytes for a mask of that size.
  virtual size_t FecHeaderSize(size_t packet_mask_size) const = 0;
  virtual void FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base,
                                 const uint8_t* packet_mask, size_t packet_mask_size,
                                 ForwardErrorCorrection::Packet* fec_packet) const = 0;

 protected:
  FecHeaderWriter(size_t max_media_packets, size_t max_fec_packets, size_t max_packet_overhead)
      : max_media_packets_(max_media_packets),
        max_fec_packets_(max_fec_packets),
        max_packet_overhead_(max_packet_overhead) {}

 private:
  const size_t max_media_packets_;
  const size_t max_fec_packets_;
  const size_t max_packet_overhead_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_
