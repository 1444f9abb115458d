// The RTCP feedback messages (RFC 4585, RFC 5104 and the receiver-estimated
// maximum bitrate message): generic NACK, rapid resynchronisation, TMMBR and
// TMMBN, picture loss indication, full intra request, REMB and loss
// notification. Transport-wide feedback is in transport_feedback.h.
//
//   vrtc::rtcp::Nack nack;
//   nack.SetSenderSsrc(local_ssrc);
//   nack.SetMediaSsrc(remote_ssrc);
//   nack.SetPacketIds({100, 101, 116});
//   vrtc::rtcp::Remb remb;
//   remb.SetBitrateBps(1000000);
//   remb.SetSsrcs({ssrc});
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FEEDBACK_PACKETS_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FEEDBACK_PACKETS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"

namespace vrtc {
namespace rtcp {

// The sender and media SSRC every feedback message starts with.
class FeedbackBase : public RtcpPacket {
 public:
  // Two 32-bit SSRCs, sender first, then media, at 4 bytes each.
  static constexpr size_t kCommonFeedbackLength = 8;
  void SetMediaSsrc(uint32_t ssrc) { media_ssrc_ = ssrc; }
  uint32_t media_ssrc() const { return media_ssrc_; }

 protected:
  // Reads both SSRCs from `payload`. It takes no size, so the caller must have checked that at
  // least kCommonFeedbackLength bytes are present.
  void ParseCommonFeedback(const uint8_t* payload);
  void CreateCommonFeedback(uint8_t* payload) const;

 private:
  // Stays 0 until SetMediaSsrc is called.
  uint32_t media_ssrc_ = 0;
};

// Transport-layer feedback, packet type 205.
class Rtpfb : public FeedbackBase {
 public:
  static constexpr uint8_t kPacketType = 205;
};

// Payload-specific feedback, packet type 206.
class Psfb : public FeedbackBase {
 public:
  static constexpr uint8_t kPacketType = 206;
  // Application-layer feedback FMT. REMB travels under type 206 with this FMT; see Remb::Parse.
  static constexpr uint8_t kAfbMessageType = 15;
};

// Each FCI item is kNackItemLength bytes: a 16-bit first PID and a 16-bit bitmask in which bit i
// marks PID+i+1 as lost. So {100, 101, 116} fits one item: PID 100 with bits 0 and 15 set.
class Nack : public Rtpfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;
  static constexpr size_t kNackItemLength = 4;

  bool Parse(const CommonHeader& packet);
  // Sequence numbers ascending in wrap-around order.
  void SetPacketIds(const uint16_t* nack_list, size_t length);
  void SetPacketIds(std::vector<uint16_t> nack_list);
  const std::vector<uint16_t>& packet_ids() const { return packet_ids_; }
  // Counts packed items, not packet ids. A dense list of 17 consecutive ids gives 1 item.
  size_t item_count() const { return packed_.size(); }

  size_t BlockLength() const override;
  // Splits into several packets instead of refusing when it does not fit.
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  struct PackedNack {
    uint16_t first_pid;
    uint16_t bitmask;
  };
  void Pack();
  void Unpack();
  // item_count reads this vector and packet_ids reads the other, so every setter and Parse has to
  // leave the two describing the same losses.
  std::vector<PackedNack> packed_;
  std::vector<uint16_t> packet_ids_;
};

class RapidResyncRequest : public Rtpfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 5;
  bool Parse(const CommonHeader& packet);
  // Only the common header and the two SSRCs; this message carries no FCI.
  size_t BlockLength() const override { return kHeaderLength + kCommonFeedbackLength; }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;
};

// TMMBR (FMT 3) and TMMBN (FMT 4) share everything but their limits.
class TmmbPacket : public Rtpfb {
 public:
  const std::vector<TmmbItem>& items() const { return items_; }
  void AddTmmbr(const TmmbItem& item) { items_.push_back(item); }
  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 protected:
  // Protected, so only Tmmbr and Tmmbn can build one; `fmt` becomes the FMT written by Create.
  explicit TmmbPacket(uint8_t fmt) : fmt_(fmt) {}
  bool ParseItems(const CommonHeader& packet);
  // Protected so Tmmbr::requests can hand out the same vector that items() returns.
  std::vector<TmmbItem> items_;

 private:
  uint8_t fmt_;
};

class Tmmbr : public TmmbPacket {
 public:
  static constexpr uint8_t kFeedbackMessageType = 3;
  Tmmbr() : TmmbPacket(kFeedbackMessageType) {}
  bool Parse(const CommonHeader& packet);
  // Same vector as items(), under the request name.
  const std::vector<TmmbItem>& requests() const { return items_; }
};

class Tmmbn : public TmmbPacket {
 public:
  static constexpr uint8_t kFeedbackMessageType = 4;
  Tmmbn() : TmmbPacket(kFeedbackMessageType) {}
  bool Parse(const CommonHeader& packet);
};

class Pli : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;
  bool Parse(const CommonHeader& packet);
  // Same size as RapidResyncRequest: header plus SSRCs, no FCI.
  size_t BlockLength() const override { return kHeaderLength + kCommonFeedbackLength; }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;
};

class Fir : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 4;
  struct Request {
    uint32_t ssrc;
    // Per-target command sequence number. A receiver tells a repeated request from a new one by
    // this value.
    uint8_t seq_nr;
  };
  bool Parse(const CommonHeader& packet);
  // Appends without merging, so two calls for one SSRC give two FCI entries.
  void AddRequestTo(uint32_t ssrc, uint8_t seq_num) { items_.push_back(Request{ssrc, seq_num}); }
  const std::vector<Request>& requests() const { return items_; }
  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<Request> items_;
};

class Remb : public Psfb {
 public:
  // The REMB SSRC count is a single byte, so 255 is the most one message can list.
  static constexpr size_t kMaxNumberOfSsrcs = 0xff;

  // True only for a well-formed REMB; the caller matched type 206, FMT 15.
  bool Parse(const CommonHeader& packet);
  // False, unchanged, with more than 255 SSRCs.
  bool SetSsrcs(std::vector<uint32_t> ssrcs);
  void SetBitrateBps(uint64_t bitrate_bps) { bitrate_bps_ = bitrate_bps; }
  uint64_t bitrate_bps() const { return bitrate_bps_; }
  const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }

  // The 12 bytes are the two SSRCs plus the 4-byte REMB identifier; the next 4 are the count,
  // exponent and mantissa; then 4 per SSRC. With one SSRC that is kHeaderLength + 20.
  size_t BlockLength() const override { return kHeaderLength + 12 + 4 + 4 * ssrcs_.size(); }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  uint64_t bitrate_bps_ = 0;
  std::vector<uint32_t> ssrcs_;
};

class LossNotification : public Psfb {
 public:
  LossNotification() = default;
  LossNotification(uint16_t last_decoded, uint16_t last_received, bool decodability_flag)
      : last_decoded_(last_decoded),
        last_received_(last_received),
        decodability_flag_(decodability_flag) {}

  bool Parse(const CommonHeader& packet);
  uint16_t last_decoded() const { return last_decoded_; }
  uint16_t last_received() const { return last_received_; }
  bool decodability_flag() const { return decodability_flag_; }

  // The two SSRCs followed by 8 more bytes of loss-notification data.
  size_t BlockLength() const override { return kHeaderLength + kCommonFeedbackLength + 8; }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  uint16_t last_decoded_ = 0;
  uint16_t last_received_ = 0;
  // All three fields stay zero or false on a default-constructed object until Parse sets them.
  bool decodability_flag_ = false;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FEEDBACK_PACKETS_H_
