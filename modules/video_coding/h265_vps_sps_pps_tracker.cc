/*
 * Rewrites each depacketized H.265 packet into Annex B form while tracking which parameter sets
 * have arrived. FixBitstream first walks the codec header's unit records, capped at
 * kMaxNalusPerPacket. It marks each VPS id seen, stores each SPS's VPS id and the packet header's
 * picture size, and maps each PPS to its SPS. For an IRAP unit in a frame's first packet it
 * follows PPS, SPS, then VPS, and asks for a key frame when any link is missing; otherwise it
 * copies the stored size into the header. It then sizes and builds the Annex B payload. The maps
 * persist across calls, so parameter sets must arrive before the IRAP frame that uses them.
 */
#include "modules/video_coding/h265_vps_sps_pps_tracker.h"

#include "absl/types/optional.h"
#include "absl/types/variant.h"
#include "modules/video_coding/codecs/h265/include/h265_globals.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr uint8_t kH265StartCode[] = {0, 0, 0, 1};
constexpr size_t kH265ApHeaderSize = 2;
constexpr size_t kH265LengthFieldSize = 2;
constexpr uint8_t kH265Vps = 32, kH265Sps = 33, kH265Pps = 34;
constexpr uint8_t kH265IdrWRadl = 19, kH265IdrNLp = 20, kH265Cra = 21;
constexpr int kH265MaxVpsId = 15, kH265MaxSpsId = 15, kH265MaxPpsId = 63;

// An id outside 0..max_id becomes -1 and is never used as a key, so the maps hold at most 16, 16
// and 64 entries; SPS id 16, for example, gives -1.
int H265IdInRange(int64_t id, int max_id) { return id >= 0 && id <= max_id ? static_cast<int>(id) : -1; }

// Each unit after the 2-byte header is a 2-byte big-endian length followed by that many bytes.
// Example: header, [0,3] plus 3 bytes, [0,2] plus 2 bytes, 11 bytes in all, gives (4+3)+(4+2)=13.
// A header alone gives 0.
absl::optional<size_t> ApAnnexBSize(const std::vector<uint8_t>& payload) {
  size_t size = 0;
  size_t offset = kH265ApHeaderSize;
  while (offset < payload.size()) {
    if (payload.size() - offset < kH265LengthFieldSize) return absl::nullopt;
    const size_t unit_size = (payload[offset] << 8) | payload[offset + 1];
    offset += kH265LengthFieldSize;
    // offset is at most the size here, so the subtraction cannot wrap.
    if (unit_size > payload.size() - offset) return absl::nullopt;
    offset += unit_size;
    size += sizeof(kH265StartCode) + unit_size;
  }
  return size;
}

}  // namespace

H265VpsSpsPpsTracker::PacketAction H265VpsSpsPpsTracker::FixBitstream(
    ReceivedVideoPacket* packet) {
  RTPVideoHeaderH265* h265 = absl::get_if<RTPVideoHeaderH265>(&packet->video_header.video_type_header);
  if (h265 == nullptr) return kDropPacket;
  // Only the first kMaxNalusPerPacket records are read, whatever nalus_length claims.
  const size_t nalus_length = std::min(h265->nalus_length, kMaxNalusPerPacket);
  for (size_t i = 0; i < nalus_length; ++i) {
    const H265NaluInfo& nalu = h265->nalus[i];
    const int vps_id = H265IdInRange(nalu.vps_id, kH265MaxVpsId);
    const int sps_id = H265IdInRange(nalu.sps_id, kH265MaxSpsId);
    const int pps_id = H265IdInRange(nalu.pps_id, kH265MaxPpsId);
    switch (nalu.type) {
      case kH265Vps:
        if (vps_id >= 0) vps_data_[vps_id] = true;
        break;
      case kH265Sps:
        if (sps_id >= 0) {
          StoredSps& sps = sps_data_[sps_id];
          // vps_id may be -1 here; the IRAP check below then fails for this SPS.
          sps.vps_id = vps_id;
          // The size comes from the packet's own video header and is kept for later IRAP frames
          // that name this SPS.
          sps.width = packet->video_header.width;
          sps.height = packet->video_header.height;
        }
        break;
      case kH265Pps:
        // The stored SPS id may be -1; the lookup below treats that as unknown.
        if (pps_id >= 0) pps_data_[pps_id] = sps_id;
        break;
      case kH265IdrWRadl:
      case kH265IdrNLp:
      case kH265Cra: {
        // Only a frame's first packet is checked; later packets of the same frame pass through.
        if (!packet->is_first_packet_in_frame()) break;
        if (pps_id < 0) {
          if (peer_warnings_.no_pps_id.Count()) {
            RTC_LOG(LS_WARNING) << "No PPS id in IDR nalu.";
          }
          return kRequestKeyFrame;
        }
        const auto pps = pps_data_.find(pps_id);
        if (pps == pps_data_.end()) {
          if (peer_warnings_.unknown_pps.Count()) {
            RTC_LOG(LS_WARNING) << "No PPS with id << " << pps_id << " received";
          }
          return kRequestKeyFrame;
        }
        const auto sps = pps->second >= 0 ? sps_data_.find(pps->second) : sps_data_.end();
        if (sps == sps_data_.end()) {
          if (peer_warnings_.unknown_sps.Count()) {
            RTC_LOG(LS_WARNING) << "No SPS with id << " << pps->second << " received";
          }
          return kRequestKeyFrame;
        }
        if (sps->second.vps_id < 0 || vps_data_.find(sps->second.vps_id) == vps_data_.end()) {
          if (peer_warnings_.unknown_vps.Count()) {
            RTC_LOG(LS_WARNING) << "No VPS with id " << sps->second.vps_id << " received";
          }
          return kRequestKeyFrame;
        }
        // On success the frame takes the picture size recorded with its SPS.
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
    // A malformed aggregate is dropped with its payload untouched, though the maps above were
    // already updated from its records.
    if (!size) return kDropPacket;
    required_size = *size;
  } else {
    // A single unit gets one start code; when the header lists no units the payload is copied
    // unchanged.
    required_size = payload.size() + (nalus_length > 0 ? sizeof(kH265StartCode) : 0);
  }
  std::vector<uint8_t> annex_b;
  annex_b.reserve(required_size);
  if (aggregated) {
    size_t offset = kH265ApHeaderSize;
    while (offset < payload.size()) {
      // ApAnnexBSize already checked every length against this same payload, so this pass skips
      // bounds checks.
      const size_t unit_size = (payload[offset] << 8) | payload[offset + 1];
      offset += kH265LengthFieldSize;
      annex_b.insert(annex_b.end(), std::begin(kH265StartCode), std::end(kH265StartCode));
      annex_b.insert(annex_b.end(), payload.begin() + offset, payload.begin() + offset + unit_size);
      offset += unit_size;
    }
  } else {
    if (nalus_length > 0) {
      annex_b.insert(annex_b.end(), std::begin(kH265StartCode), std::end(kH265StartCode));
    }
    annex_b.insert(annex_b.end(), payload.begin(), payload.end());
  }
  packet->payload = std::move(annex_b);
  return kInsertPacket;
}

}  // namespace vrtc
