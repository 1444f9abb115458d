// vrtc::VideoDecoderDatabase: the receive codecs and external decoders of one
// receive stream by payload type, and the decoder in use. A frame of another
// payload type replaces the current decoder with a freshly initialised one.
//
//   vrtc::VideoDecoderDatabase database;
//   database.RegisterExternalDecoder(vp8_decoder, /*payload_type=*/96);
//   database.RegisterReceiveCodec(&vp8_settings, /*number_of_cores=*/2, false);
//   if (vrtc::VCMGenericDecoder* decoder = database.GetDecoder(frame, &decoded_callback))
//     decoder->Decode(frame, clock->NowMs());
//
// Not thread-safe: used from the decode thread only.
#ifndef MODULES_VIDEO_CODING_DECODER_DATABASE_H_
#define MODULES_VIDEO_CODING_DECODER_DATABASE_H_

#include <stdint.h>

#include <map>
#include <memory>

#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/generic_decoder.h"

namespace vrtc {

class VideoDecoderDatabase {
 public:
  VideoDecoderDatabase();
  ~VideoDecoderDatabase();
  VideoDecoderDatabase(const VideoDecoderDatabase&) = delete;
  VideoDecoderDatabase& operator=(const VideoDecoderDatabase&) = delete;

  // Replaces any external decoder of `payload_type`; `decoder` is not owned.
  void RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type);
  // False when none is registered. Also forgets the payload type's receive
  // codec, and the current decoder when it wraps this one.
  bool DeregisterExternalDecoder(uint8_t payload_type);
  // False for a negative number of cores.
  bool RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores,
                            bool require_key_frame);
  bool DeregisterReceiveCodec(uint8_t payload_type);

  // The decoder for the frame's payload type (payload type 0: the current
  // one), created and initialised when it changes; null when there is none.
  VCMGenericDecoder* GetDecoder(const video_coding::EncodedFrame& frame,
                                VCMDecodedFrameCallback* decoded_frame_callback);

 private:
  struct DecoderSettings {
    std::unique_ptr<VideoCodec> settings;
    int number_of_cores;
    bool require_key_frame;
  };
  struct ExternalDecoder {
    uint8_t payload_type;
    VideoDecoder* decoder;
  };

  std::unique_ptr<VCMGenericDecoder> CreateAndInitDecoder(const video_coding::EncodedFrame& frame,
                                                          VideoCodec* new_codec);

  VideoCodec receive_codec_;
  std::unique_ptr<VCMGenericDecoder> ptr_decoder_;
  std::map<uint8_t, std::unique_ptr<DecoderSettings>> dec_map_;
  std::map<uint8_t, std::unique_ptr<ExternalDecoder>> dec_external_map_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_DECODER_DATABASE_H_
