// vrtc::RTPFragmentationHeader: where each fragment (NAL unit payload) of an
// encoded frame lies in its data, as the encoder reports it to the
// packetizer.
//
//   vrtc::RTPFragmentationHeader fragments;
//   fragments.Resize(nalus.size());          // grows only; new entries are 0
//   for (size_t i = 0; i < nalus.size(); ++i) {
//     fragments.fragmentationOffset[i] = nalus[i].payload_start_offset;
//     fragments.fragmentationLength[i] = nalus[i].payload_size;
//   }
#ifndef API_VIDEO_RTP_FRAGMENTATION_HEADER_H_
#define API_VIDEO_RTP_FRAGMENTATION_HEADER_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

class RTPFragmentationHeader {
 public:
  RTPFragmentationHeader() = default;
  ~RTPFragmentationHeader();
  RTPFragmentationHeader(const RTPFragmentationHeader&) = delete;
  RTPFragmentationHeader& operator=(const RTPFragmentationHeader&) = delete;
  RTPFragmentationHeader(RTPFragmentationHeader&& other) noexcept;
  RTPFragmentationHeader& operator=(RTPFragmentationHeader&& other) noexcept;

  // Grows both arrays to `count` entries, keeping the old ones and zeroing
  // the new; a smaller or equal count changes nothing.
  void Resize(size_t count);
  // A deep copy of `other`; an array `other` lacks stays absent.
  void CopyFrom(const RTPFragmentationHeader& other);

  size_t Size() const { return fragmentationVectorSize; }
  size_t Offset(size_t index) const { return fragmentationOffset[index]; }
  size_t Length(size_t index) const { return fragmentationLength[index]; }

  uint16_t fragmentationVectorSize = 0;
  size_t* fragmentationOffset = nullptr;  // owned, fragmentationVectorSize entries
  size_t* fragmentationLength = nullptr;  // owned, fragmentationVectorSize entries
};

}  // namespace vrtc

#endif  // API_VIDEO_RTP_FRAGMENTATION_HEADER_H_
