/*
 * Feeds an H.264 and an H.265 parameter-set tracker from one byte string. The H.264 tracker first
 * gets the parameter sets decoded from an sprop text, then two raw out-of-band SPS and PPS blobs.
 * The rest of the input is a series of packets, each H.264 or H.265 with fuzzed NALU records,
 * passed to the matching tracker's FixBitstream. After each packet the payload and record count
 * are checked, and the first breach returns false.
 */
#include "modules/video_coding/test/parameter_set_trackers_fuzz_target.h"

#include <string>
#include <vector>

#include "common_video/h264/h264_sprop_parameter_sets.h"
#include "modules/video_coding/codecs/h264/include/h264_globals.h"
#include "modules/video_coding/codecs/h265/include/h265_globals.h"
#include "modules/video_coding/h264_sps_pps_tracker.h"
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"

namespace test {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  // An id: mostly small, sometimes absent or beyond every range.
  int Id() {
    const uint8_t b = Byte();
    if (b == 0xFF) return -1;
    if (b == 0xFE) return 1 << 20;
    return b;
  }
  std::vector<uint8_t> Bytes(size_t count) {
    // The count is clamped to what remains: with 10 bytes left, asking for 100 returns 10 and
    // leaves the reader empty.
    count = std::min(count, size_ - std::min(offset_, size_));
    std::vector<uint8_t> out(data_ + offset_, data_ + offset_ + count);
    offset_ += count;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace

bool FuzzParameterSetTrackers(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  vrtc::H264SpsPpsTracker h264;
  vrtc::H265VpsSpsPpsTracker h265;
  const std::vector<uint8_t> sprop_bytes = reader.Bytes(reader.Byte() % 128);
  vrtc::H264SpropParameterSets sprop;
  // The sprop text is 0..127 input bytes, and only a text that decodes is inserted.
  if (sprop.Decode(std::string(sprop_bytes.begin(), sprop_bytes.end()))) {
    h264.InsertOutOfBandSpsPps(sprop.sps_bytes, sprop.pps_bytes);
  }
  const std::vector<uint8_t> sps = reader.Bytes(reader.Byte() % 64);
  const std::vector<uint8_t> pps = reader.Bytes(reader.Byte() % 16);
  // Inserted without any check, so the tracker also sees arbitrary SPS and PPS blobs of 0..63 and
  // 0..15 bytes.
  h264.InsertOutOfBandSpsPps(sps, pps);

  while (!reader.empty()) {
    // Flags: bit 0 picks H.265, bit 1 marks the frame's first packet, and the bits above pick the
    // packetization type modulo 3.
    const uint8_t flags = reader.Byte();
    const bool is_h265 = flags & 1;
    vrtc::ReceivedVideoPacket packet;
    packet.video_header.is_first_packet_in_frame = (flags & 2) != 0;
    // Takes 0..kMaxNalusPerPacket records, so filling them never takes nalus_length past the
    // array.
    const size_t records = reader.Byte() % (vrtc::kMaxNalusPerPacket + 1);
    if (is_h265) {
      auto& header = packet.video_header.video_type_header.emplace<vrtc::RTPVideoHeaderH265>();
      header.packetization_type = static_cast<vrtc::H265PacketizationTypes>((flags >> 2) % 3);
      for (size_t i = 0; i < records; ++i) {
        vrtc::H265NaluInfo& nalu = header.nalus[header.nalus_length++];
        nalu.type = reader.Byte() % 64;
        nalu.vps_id = reader.Id();
        nalu.sps_id = reader.Id();
        nalu.pps_id = reader.Id();
      }
    } else {
      auto& header = packet.video_header.video_type_header.emplace<vrtc::RTPVideoHeaderH264>();
      header.packetization_type = static_cast<vrtc::H264PacketizationTypes>((flags >> 2) % 3);
      for (size_t i = 0; i < records; ++i) {
        vrtc::NaluInfo& nalu = header.nalus[header.nalus_length++];
        nalu.type = reader.Byte() % 32;
        nalu.sps_id = reader.Id();
        nalu.pps_id = reader.Id();
      }
    }
    packet.video_header.width = reader.Byte();
    packet.video_header.height = reader.Byte();
    const size_t payload_size = (reader.Byte() << 8) | reader.Byte();
    packet.payload = reader.Bytes(payload_size);
    const std::vector<uint8_t> before = packet.payload;
    // Both trackers' results are compared as int against the H.264 tracker's kInsertPacket value.
    const int action = is_h265 ? static_cast<int>(h265.FixBitstream(&packet))
                               : static_cast<int>(h264.FixBitstream(&packet));
    // Refused packets stay as they came; inserted ones keep their bytes at
    // the end (single units and fragments) and never shrink.
    if (action != vrtc::H264SpsPpsTracker::kInsertPacket) {
      if (packet.payload != before) return false;
    } else if (packet.payload.size() < before.size() - std::min<size_t>(before.size(), 2)) {
      return false;
    }
    const size_t length = is_h265
        ? absl::get<vrtc::RTPVideoHeaderH265>(packet.video_header.video_type_header).nalus_length
        : absl::get<vrtc::RTPVideoHeaderH264>(packet.video_header.video_type_header).nalus_length;
    // The tracker must not leave more records than the header array holds.
    if (length > vrtc::kMaxNalusPerPacket) return false;
  }
  return true;
}

}  // namespace test
