/*
 * Ties a decoder database to a decoded-frame callback: Decode finds the decoder for each frame's
 * payload type, and every resulting picture flows back through decoded_frame_callback_ to the
 * registered receive callback.
 */
#include "modules/video_coding/video_receiver2.h"

#include "rtc_base/checks.h"
#include "rtc_base/trace_event.h"

namespace vrtc {

// decoded_frame_callback_ is declared after clock_ and timing_, so both are already set when it is
// built from them.
VideoReceiver2::VideoReceiver2(Clock* clock, VCMTiming* timing)
    : clock_(clock), timing_(timing), decoded_frame_callback_(timing_, clock_) {}

VideoReceiver2::~VideoReceiver2() = default;

void VideoReceiver2::RegisterExternalDecoder(VideoDecoder* external_decoder,
                                             uint8_t payload_type) {
  if (external_decoder == nullptr) {
    // Deregistering a payload type that has no external decoder stops the process.
    RTC_CHECK(codecDataBase_.DeregisterExternalDecoder(payload_type))
        << "codecDataBase_.DeregisterExternalDecoder(payloadType)";
    return;
  }
  codecDataBase_.RegisterExternalDecoder(external_decoder, payload_type);
}

int32_t VideoReceiver2::RegisterReceiveCodec(const VideoCodec* receive_codec,
                                             int32_t number_of_cores, bool require_key_frame) {
  if (receive_codec == nullptr) return kParameterError;
  if (!codecDataBase_.RegisterReceiveCodec(receive_codec, number_of_cores, require_key_frame))
    return -1;
  return 0;
}

int32_t VideoReceiver2::Decode(const video_coding::EncodedFrame* frame) {
  TRACE_EVENT0("vrtc", "VideoReceiver2::Decode");
  VCMGenericDecoder* decoder = codecDataBase_.GetDecoder(*frame, &decoded_frame_callback_);
  // The database returns null when no decoder fits the frame's payload type; the decode call gets
  // the current clock time in ms.
  if (decoder == nullptr) return kNoCodecRegistered;
  return decoder->Decode(*frame, clock_->NowMs());
}

}  // namespace vrtc
