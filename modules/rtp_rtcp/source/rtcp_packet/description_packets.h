// Source description (202, CNAME items only), goodbye (203) and the
// application-defined packet (204) that the system's own messages build on.
//
//   vrtc::rtcp::Sdes sdes;
//   sdes.AddCName(ssrc, "user@host");
//   vrtc::rtcp::Bye bye;
//   bye.SetSenderSsrc(ssrc);
//   bye.SetReason("leaving");
//   vrtc::rtcp::App app;
//   app.SetSubType(19);
//   app.SetName(vrtc::rtcp::App::NameFromText("vexo"));
//   app.SetData(data, 8);
#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_DESCRIPTION_PACKETS_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_DESCRIPTION_PACKETS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"

namespace vrtc {
namespace rtcp {

class Sdes : public RtcpPacket {
 public:
  struct Chunk {
    uint32_t ssrc;
    std::string cname;
  };
  static constexpr uint8_t kPacketType = 202;
  static constexpr size_t kMaxNumberOfChunks = 0x1f;

  Sdes();
  ~Sdes() override;

  bool Parse(const CommonHeader& packet);
  // False when 31 chunks are already present.
  bool AddCName(uint32_t ssrc, std::string cname);
  const std::vector<Chunk>& chunks() const { return chunks_; }

  size_t BlockLength() const override { return block_length_; }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<Chunk> chunks_;
  size_t block_length_;
};

class Bye : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 203;
  static constexpr size_t kMaxNumberOfCsrcs = 0x1f - 1;

  bool Parse(const CommonHeader& packet);
  // False, unchanged, with more than 30 CSRCs.
  bool SetCsrcs(std::vector<uint32_t> csrcs);
  // At most 255 bytes.
  void SetReason(std::string reason);
  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  const std::string& reason() const { return reason_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<uint32_t> csrcs_;
  std::string reason_;
};

class App : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 204;
  static constexpr size_t kAppBaseLength = 8;  // sender SSRC and name

  // Four ASCII characters as one big-endian number.
  static constexpr uint32_t NameFromText(const char (&text)[5]) {
    return (uint32_t{static_cast<uint8_t>(text[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(text[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(text[2])} << 8) | uint32_t{static_cast<uint8_t>(text[3])};
  }


  bool Parse(const CommonHeader& packet);

  void SetSubType(uint8_t subtype);  // 5 bits
  void SetName(uint32_t name) { name_ = name; }
  // `data_length` must be a multiple of 4.
  void SetData(const uint8_t* data, size_t data_length);

  uint8_t sub_type() const { return sub_type_; }
  uint32_t name() const { return name_; }
  size_t data_size() const { return data_.size(); }
  const uint8_t* data() const { return data_.data(); }

  // Data received with padding may end off a word; it is written padded.
  size_t BlockLength() const override {
    return kHeaderLength + kAppBaseLength + (data_.size() + 3) / 4 * 4;
  }
  bool Create(uint8_t* buffer, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  uint8_t sub_type_ = 0;
  uint32_t name_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace rtcp
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_DESCRIPTION_PACKETS_H_
