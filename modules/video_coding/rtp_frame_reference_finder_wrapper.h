// vrtc::video_coding::RtpFrameReferenceFinderWraper: the reference finder
// with its key-frame groups keyed by unwrapped sequence numbers, so that
// groups spanning more than half the sequence-number space still order
// correctly. Everything else is the plain finder's. The receive stream picks
// it when the "videoframe_finder_use_gop_seq_wrapper" switch is on.
//
//   std::unique_ptr<vrtc::video_coding::RtpFrameReferenceFinder> finder;
//   if (config.VideoframeFinderUseGopSeqWrapper)
//     finder = std::make_unique<vrtc::video_coding::RtpFrameReferenceFinderWraper>(this);
//   else
//     finder = std::make_unique<vrtc::video_coding::RtpFrameReferenceFinder>(this);
//
// Not thread-safe, as the plain finder.
#ifndef MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_WRAPPER_H_
#define MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_WRAPPER_H_

#include <stdint.h>

#include "modules/video_coding/rtp_frame_reference_finder.h"

namespace vrtc {
namespace video_coding {

class RtpFrameReferenceFinderWraper : public RtpFrameReferenceFinder {
 public:
  explicit RtpFrameReferenceFinderWraper(OnCompleteFrameCallback* frame_callback);
  ~RtpFrameReferenceFinderWraper() override;

 protected:
  void UpdateLastWithPadding(uint16_t seq_num) override;
  FrameDecision ManageFrameByIdOrSequence(RtpFrameObject* frame, int picture_id) override;
  FrameDecision ManageFrameH264(RtpFrameObject* frame) override;
  void UpdateLastWithPaddingH264() override;
  void UpdateH264State(RtpFrameObject* frame, int64_t unwrapped_tl0, uint8_t temporal_idx) override;

 private:
  UnwrappedGroupMap unwrapped_gop_;
  video_coding_internal::Unwrapper<kSeqNumModulus> key_unwrapper_;
};

}  // namespace video_coding
}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_RTP_FRAME_REFERENCE_FINDER_WRAPPER_H_
