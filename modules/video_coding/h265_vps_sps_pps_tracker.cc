#include "modules/video_coding/h265_vps_sps_pps_tracker.h"

#include "absl/types/optional.h"
#include "absl/types/variant.h"
#include "modules/video_coding/codecs/h265/include/h265_globals.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr size_t kApHeaderSize = 2;
constexpr size_t kLengthFieldSize = 2;
constexpr uint8_t kVps = 32, kSps = 33, kPps = 34;
constexpr uint8_t kIdrWRadl = 19, kIdrNLp = 20, kCra = 21;
constexpr int kMaxVpsId = 15, kMaxSpsId = 15, kMaxPpsId = 63;

int IdInRange(int64_t id, int max_id) { return id >= 0 && id <= max_id ? static_cast<int>(id) : -1; }

absl::optional<size_t> ApAnnexBSize(const std::vector<uint8_t>& payload) {
  size_t size = 0;
  size_t offset = kApHeaderSize;
  while (offset < payload.size()) {
    if (payload.size() - offset < kLengthFieldSize) return absl::nullopt;
    const size_t unit_size = (payload[offset] << 8) | payload[offset + 1];
    offset += kLengthFieldSize;
    if (unit_size > payload.size() - offset) return absl::nullopt;
    offset += unit_size;
    size += sizeof(kStartCode) + unit_size;
  }
  return size;
}

}  // namespace

H265VpsSpsPpsTracker::PacketAction H265VpsSpsPpsTracker::FixBitstream(
    ReceivedVideoPacket* packet) {
  RTPVideoHeaderH265* h265 = absl::get_if<RTPVideoHeaderH265>(&packet->video_header.video_type_header);
  if (h265 == nullptr) return kDropPacket;
  const size_t nalus_length = std::min(h265->nalus_length, kMaxNalusPerPacket);
  for (size_t i = 0; i < nalus_length; ++i) {
    const H265NaluInfo& nalu = h265->nalus[i];
    const int vps_id = IdInRange(nalu.vps_id, kMaxVpsId);
    const int sps_id = IdInRange(nalu.sps_id, kMaxSpsId);
    const int pps_id = IdInRange(nalu.pps_id, kMaxPpsId);
    switch (nalu.type) {
      case kVps:
        if (vps_id >= 0) vps_data_[vps_id] = true;
        break;
      case kSps:
        if (sps_id >= 0) {
          StoredSps& sps = sps_data_[sps_id];
          sps.vps_id = vps_id;
          sps.width = packet->video_header.width;
          sps.height = packet->video_header.height;
        }
        break;
      case kPps:
        if (pps_id >= 0) pps_data_[pps_id] = sps_id;
        break;
      case kIdrWRadl:
      case kIdrNLp:
      case kCra: {
        if (!packet->is_first_packet_in_frame()) break;
        if (pps_id < 0) {
          RTC_LOG(LS_WARNING) << "No PPS id in IDR nalu.";
          return kRequestKeyFrame;
        }
        const auto pps = pps_data_.find(pps_id);
        if (pps == pps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No PPS with id << " << pps_id << " received";
          return kRequestKeyFrame;
        }
        const auto sps = pps->second >= 0 ? sps_data_.find(pps->second) : sps_data_.end();
        if (sps == sps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No SPS with id << " << pps->second << " received";
          return kRequestKeyFrame;
        }
        if (sps->second.vps_id < 0 || vps_data_.find(sps->second.vps_id) == vps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No VPS with id " << sps->second.vps_id << " received";
          return kRequestKeyFrame;
        }
        packet->video_header.width = static_cast<uint16_t>(sps->second.width);
        packet->video_header.height = static_cast<uint16_t>(sps->second.height);
        break;
      }
      default:
        break;
    }
  }

  const std::vector<uint8_t>& payload = packet->payload;
  const bool aggregated = h265->packetization_type == kH265AP;
  size_t required_size = 0;
  if (aggregated) {
    const absl::optional<size_t> size = ApAnnexBSize(payload);
    if (!size) return kDropPacket;
    required_size = *size;
  } else {
    required_size = payload.size() + (nalus_length > 0 ? sizeof(kStartCode) : 0);
  }
  std::vector<uint8_t> annex_b;
  annex_b.reserve(required_size);
  if (aggregated) {
    size_t offset = kApHeaderSize;
    while (offset < payload.size()) {
      const size_t unit_size = (payload[offset] << 8) | payload[offset + 1];
      offset += kLengthFieldSize;
      annex_b.insert(annex_b.end(), std::begin(kStartCode), std::end(kStartCode));
      annex_b.insert(annex_b.end(), payload.begin() + offset, payload.begin() + offset + unit_size);
      offset += unit_size;
    }
  } else {
    if (nalus_length > 0) {
      annex_b.insert(annex_b.end(), std::begin(kStartCode), std::end(kStartCode));
    }
    annex_b.insert(annex_b.end(), payload.begin(), payload.end());
  }
  packet->payload = std::move(annex_b);
  return kInsertPacket;
}

}  // namespace vrtc
