/*
 * Rewrites each incoming H.264 packet payload into start-code-delimited Annex B form. It tracks
 * parameter sets keyed by id: sps_data_ holds a resolution and optional bytes, and pps_data_ links
 * each PPS to its SPS. FixBitstream updates the tables from in-band SPS/PPS units. For an IDR's
 * first packet it requires a known PPS and SPS, or asks for a key frame. It copies the SPS
 * resolution into the header and prepends stored parameter-set bytes when both exist.
 * InsertOutOfBandSpsPps is the only path that stores those bytes, after parsing both sets.
 */
#include "modules/video_coding/h264_sps_pps_tracker.h"

#include "absl/types/optional.h"
#include "absl/types/variant.h"
#include "common_video/h264/h264_common.h"
#include "common_video/h264/pps_parser.h"
#include "common_video/h264/sps_parser.h"
#include "modules/video_coding/codecs/h264/include/h264_globals.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr size_t kStapAHeaderSize = 1;
constexpr size_t kLengthFieldSize = 2;
// Ids beyond these bounds, or negative, are treated as absent, so they never become map keys.
constexpr int kMaxSpsId = 31;
constexpr int kMaxPpsId = 255;

// An id as the maps key it: ids outside the standard's range count as absent.
int IdInRange(int64_t id, int max_id) { return id >= 0 && id <= max_id ? static_cast<int>(id) : -1; }

// The size of the Annex B form of a STAP-A payload: every unit gets a start
// code instead of its length field. Nothing when a unit runs past the end.
absl::optional<size_t> StapAAnnexBSize(const std::vector<uint8_t>& payload) {
  // Example: payload {hdr, 0,2, a,b, 0,1, c} holds units of 2 and 1 bytes. The result is
  // (4+2)+(4+1) = 11.
  size_t size = 0;
  size_t offset = kStapAHeaderSize;
  while (offset < payload.size()) {
    // A single dangling byte where a length field should start makes the whole aggregate invalid.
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

H264SpsPpsTracker::PacketAction H264SpsPpsTracker::FixBitstream(ReceivedVideoPacket* packet) {
  RTPVideoHeaderH264* h264 = absl::get_if<RTPVideoHeaderH264>(&packet->video_header.video_type_header);
  if (h264 == nullptr) return kDropPacket;
  bool append_sps_pps = false;
  const StoredSps* sps_to_append = nullptr;
  const StoredPps* pps_to_append = nullptr;
  int append_sps_id = -1;
  int append_pps_id = -1;
  // Clamped so a header claiming more units than the array holds cannot index past it.
  const size_t nalus_length = std::min(h264->nalus_length, kMaxNalusPerPacket);
  for (size_t i = 0; i < nalus_length; ++i) {
    const NaluInfo& nalu = h264->nalus[i];
    const int sps_id = IdInRange(nalu.sps_id, kMaxSpsId);
    const int pps_id = IdInRange(nalu.pps_id, kMaxPpsId);
    switch (nalu.type) {
      case H264::kSps:
        if (sps_id >= 0) {
          StoredSps& sps = sps_data_[sps_id];
          // An in-band SPS records the packet header's dimensions but not its bytes. Bytes stored
          // earlier from out-of-band are kept.
          sps.width = packet->video_header.width;
          sps.height = packet->video_header.height;
        }
        break;
      case H264::kPps:
        // The link may be -1 when the unit's SPS id is out of range; the IDR path then treats the
        // SPS as unknown.
        if (pps_id >= 0) pps_data_[pps_id].sps_id = sps_id;
        break;
      case H264::kIdr: {
        // Only the first packet of an IDR frame carries its slice header.
        if (!packet->is_first_packet_in_frame()) break;
        if (pps_id < 0) {
          if (peer_warnings_.no_pps_id.Count()) {
            RTC_LOG(LS_WARNING) << "No PPS id in IDR nalu.";
          }
          return kRequestKeyFrame;
        }
        // find rather than operator[], so a lookup for an unknown id does not create an empty
        // entry.
        const auto pps = pps_data_.find(pps_id);
        if (pps == pps_data_.end()) {
          if (peer_warnings_.unknown_pps.Count()) {
            RTC_LOG(LS_WARNING) << "No PPS with id << " << pps_id << " received";
          }
          return kRequestKeyFrame;
        }
        const auto sps = pps->second.sps_id >= 0 ? sps_data_.find(pps->second.sps_id)
                                                 : sps_data_.end();
        if (sps == sps_data_.end()) {
          if (peer_warnings_.unknown_sps.Count()) {
            RTC_LOG(LS_WARNING) << "No SPS with id << " << pps->second.sps_id << " received";
          }
          return kRequestKeyFrame;
        }
        packet->video_header.width = static_cast<uint16_t>(sps->second.width);
        packet->video_header.height = static_cast<uint16_t>(sps->second.height);
        // Only sets inserted out of band have bytes, so only they are prepended ahead of the IDR.
        if (!sps->second.data.empty() && !pps->second.data.empty()) {
          append_sps_pps = true;
          sps_to_append = &sps->second;
          pps_to_append = &pps->second;
          append_sps_id = pps->second.sps_id;
          append_pps_id = pps_id;
        }
        break;
      }
      default:
        break;
    }
  }

  // Size everything first, refusing a malformed aggregate before anything
  // is allocated.
  const std::vector<uint8_t>& payload = packet->payload;
  const bool stap_a = h264->packetization_type == kH264StapA;
  size_t required_size = 0;
  if (append_sps_pps) {
    required_size += sps_to_append->data.size() + pps_to_append->data.size() + 2 * sizeof(kStartCode);
  }
  if (stap_a) {
    const absl::optional<size_t> size = StapAAnnexBSize(payload);
    if (!size) return kDropPacket;
    required_size += *size;
  } else {
    // One start code when the packet carries units; a continuation fragment gets none.
    required_size += payload.size() + (nalus_length > 0 ? sizeof(kStartCode) : 0);
  }

  std::vector<uint8_t> annex_b;
  annex_b.reserve(required_size);
  if (append_sps_pps) {
    annex_b.insert(annex_b.end(), std::begin(kStartCode), std::end(kStartCode));
    annex_b.insert(annex_b.end(), sps_to_append->data.begin(), sps_to_append->data.end());
    annex_b.insert(annex_b.end(), std::begin(kStartCode), std::end(kStartCode));
    annex_b.insert(annex_b.end(), pps_to_append->data.begin(), pps_to_append->data.end());
    // The bytes are prepended either way; the units are only listed in nalus when both fit.
    if (h264->nalus_length + 2 <= kMaxNalusPerPacket) {
      h264->nalus[h264->nalus_length++] = {H264::kSps, append_sps_id, -1};
      h264->nalus[h264->nalus_length++] = {H264::kPps, append_sps_id, append_pps_id};
    } else if (peer_warnings_.no_room_for_out_of_band.Count()) {
      RTC_LOG(LS_WARNING) << "Not enough space in H.264 codec header to insert SPS/PPS provided "
                             "out-of-band.";
    }
  }
  if (stap_a) {
    size_t offset = kStapAHeaderSize;
    while (offset < payload.size()) {
      // Safe without bounds checks because StapAAnnexBSize already walked the same unchanged
      // payload and accepted every length.
      const size_t unit_size = (payload[offset] << 8) | payload[offset + 1];
      offset += kLengthFieldSize;
      annex_b.insert(annex_b.end(), std::begin(kStartCode), std::end(kStartCode));
      annex_b.insert(annex_b.end(), payload.begin() + offset, payload.begin() + offset + unit_size);
      offset += unit_size;
    }
  } else {
    // A packet without units of its own (a later FU-A fragment) continues
    // the unit before it.
    if (h264->nalus_length > 0) {
      annex_b.insert(annex_b.end(), std::begin(kStartCode), std::end(kStartCode));
    }
    annex_b.insert(annex_b.end(), payload.begin(), payload.end());
  }
  packet->payload = std::move(annex_b);
  return kInsertPacket;
}

// Both sets must be non-empty, carry the right unit type, parse and have in-range ids; any failure
// stores nothing.
void H264SpsPpsTracker::InsertOutOfBandSpsPps(const std::vector<uint8_t>& sps,
                                              const std::vector<uint8_t>& pps) {
  if (sps.empty()) {
    RTC_LOG(LS_WARNING) << "SPS size  " << sps.size() << " is smaller than " << 1;
    return;
  }
  if (H264::ParseNaluType(sps[0]) != H264::kSps) {
    RTC_LOG(LS_WARNING) << "SPS Nalu header missing";
    return;
  }
  if (pps.empty()) {
    RTC_LOG(LS_WARNING) << "PPS size  " << pps.size() << " is smaller than " << 1;
    return;
  }
  if (H264::ParseNaluType(pps[0]) != H264::kPps) {
    RTC_LOG(LS_WARNING) << "PPS Nalu header missing";
    return;
  }
  const absl::optional<H264SpsFields> parsed_sps = H264SpsReader::Parse(sps.data() + 1, sps.size() - 1);
  const absl::optional<H264PpsFields> parsed_pps = H264PpsReader::Parse(pps.data() + 1, pps.size() - 1);
  if (!parsed_sps) RTC_LOG(LS_WARNING) << "Failed to parse SPS.";
  if (!parsed_pps) RTC_LOG(LS_WARNING) << "Failed to parse PPS.";
  if (!parsed_sps || !parsed_pps) return;
  const int sps_id = IdInRange(parsed_sps->id, kMaxSpsId);
  const int pps_id = IdInRange(parsed_pps->id, kMaxPpsId);
  if (sps_id < 0 || pps_id < 0) {
    RTC_LOG(LS_WARNING) << "Parameter set id out of range.";
    return;
  }
  // An existing entry with the same id is overwritten, including its resolution and bytes.
  StoredSps& stored_sps = sps_data_[sps_id];
  stored_sps.width = static_cast<int>(parsed_sps->width);
  stored_sps.height = static_cast<int>(parsed_sps->height);
  stored_sps.data = sps;
  StoredPps& stored_pps = pps_data_[pps_id];
  stored_pps.sps_id = IdInRange(parsed_pps->sps_id, kMaxSpsId);
  stored_pps.data = pps;
  RTC_LOG(LS_INFO) << "Inserted SPS id " << parsed_sps->id << " and PPS id " << parsed_pps->id
                   << " (referencing SPS " << parsed_pps->sps_id << ")";
}

}  // namespace vrtc
