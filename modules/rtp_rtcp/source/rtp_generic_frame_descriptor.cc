#include "modules/rtp_rtcp/source/rtp_generic_frame_descriptor.h"

#include "rtc_base/checks.h"

namespace vrtc {


bool RtpGenericFrameDescriptor::AddFrameDependencyDiff(uint16_t fdiff) {
  if (fdiff == 0 || fdiff > kMaxFrameDependencyDiff) return false;
  if (num_frame_deps_ == kMaxNumFrameDependencies) return false;
  frame_deps_id_diffs_[num_frame_deps_++] = fdiff;
  return true;
}

void RtpGenericFrameDescriptor::SetByteRepresentation(
    absl::Span<const uint8_t> byte_representation) {
  RTC_CHECK(!byte_representation.empty());
  byte_representation_.assign(byte_representation.begin(), byte_representation.end());
  // Only the last packet of a frame sets the end bit; clearing it makes the
  // copy the same for every packet of the frame.
  byte_representation_[0] &= ~0x40;
}

}  // namespace vrtc
