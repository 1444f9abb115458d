// vrtc::VCMEncodedFrame: an encoded frame on the receive side, an
// vrtc::EncodedImage with the fields the frame assembly and the decoder need,
// among them the codec-specific information rebuilt from the frame's RTP
// video headers.
//
//   vrtc::VCMEncodedFrame frame;
//   for (const vrtc::RTPVideoHeader* header : packet_headers)
//     frame.CopyCodecSpecific(header);
//   decoder->Decode(frame, /*missing_frames=*/false, frame.RenderTimeMs());
#ifndef MODULES_VIDEO_CODING_ENCODED_FRAME_H_
#define MODULES_VIDEO_CODING_ENCODED_FRAME_H_

#include <stdint.h>

#include "api/video/encoded_image.h"
#include "api/video/video_codec_type.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace vrtc {

class VCMEncodedFrame : public EncodedImage {
 public:
  VCMEncodedFrame();
  VCMEncodedFrame(const VCMEncodedFrame&);
  VCMEncodedFrame& operator=(const VCMEncodedFrame&);
  ~VCMEncodedFrame() override;

  // Back to the values of a fresh frame, except the first four fields
  // below, which describe the frame's arrival and stay.
  void Reset();

  // Merges what `header` says about the codec into the codec-specific
  // information; nothing with no header.
  void CopyCodecSpecific(const RTPVideoHeader* header);

  const CodecSpecificInfo* CodecSpecific() const { return &_codecSpecificInfo; }
  VideoCodecType codec_type() const { return _codec; }
  int64_t RenderTimeMs() const { return _renderTimeMs; }
  void SetRenderTime(int64_t render_time_ms) { _renderTimeMs = render_time_ms; }
  // Whether frames this one depends on were lost (the decoder is told).
  bool MissingFrame() const { return _missingFrame; }

  // Arrival facts that the frame assembly of the receive side fills in and
  // reads; Reset() keeps them.
  bool _retransmitted = false;
  int64_t _firstPacketReceiveTimeMs = 0;
  int64_t _lastPacketReceiveTimeMs = 0;
  uint32_t _payloadType = 0;

 protected:
  int64_t _renderTimeMs = -1;
  bool _missingFrame = false;
  bool _rotation_set = false;
  CodecSpecificInfo _codecSpecificInfo;
  VideoCodecType _codec = kVideoCodecGeneric;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_ENCODED_FRAME_H_
