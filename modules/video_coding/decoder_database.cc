/*
 * Maps payload types to owned copies of receive codec settings and to unowned external decoders,
 * and keeps one current VCMGenericDecoder whose codec sits in receive_codec_, where payload type 0
 * means none. GetDecoder reuses that decoder while frames keep its payload type, and otherwise
 * builds a new one from both maps. A payload type therefore needs both registrations before its
 * frames can decode.
 */
#include "modules/video_coding/decoder_database.h"

#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {

namespace {

VideoCodec NoCodec() {
  VideoCodec codec;
  codec.plType = 0;
  return codec;
}

}  // namespace

VideoDecoderDatabase::VideoDecoderDatabase() : receive_codec_(NoCodec()) {}

VideoDecoderDatabase::~VideoDecoderDatabase() = default;

void VideoDecoderDatabase::RegisterExternalDecoder(VideoDecoder* decoder, uint8_t payload_type) {
  // Re-registering a payload type that already had a decoder also forgets its receive codec,
  // through DeregisterExternalDecoder, so RegisterReceiveCodec has to come after this call.
  DeregisterExternalDecoder(payload_type);
  dec_external_map_[payload_type] =
      std::unique_ptr<ExternalDecoder>(new ExternalDecoder{payload_type, decoder});
}

bool VideoDecoderDatabase::DeregisterExternalDecoder(uint8_t payload_type) {
  auto it = dec_external_map_.find(payload_type);
  if (it == dec_external_map_.end()) return false;
  // The decoder in use must not outlive its registration.
  if (ptr_decoder_ && ptr_decoder_->decoder() == it->second->decoder) ptr_decoder_.reset();
  DeregisterReceiveCodec(payload_type);
  dec_external_map_.erase(it);
  return true;
}

bool VideoDecoderDatabase::RegisterReceiveCodec(const VideoCodec* receive_codec,
                                                int number_of_cores, bool require_key_frame) {
  if (number_of_cores < 0) return false;
  const uint8_t payload_type = receive_codec->plType;
  // When this type is current, the reset of receive_codec_ in DeregisterReceiveCodec makes its
  // next frame rebuild the decoder with the new settings instead of reusing the old one.
  DeregisterReceiveCodec(payload_type);
  dec_map_[payload_type] = std::unique_ptr<DecoderSettings>(new DecoderSettings{
      std::make_unique<VideoCodec>(*receive_codec), number_of_cores, require_key_frame});
  return true;
}

bool VideoDecoderDatabase::DeregisterReceiveCodec(uint8_t payload_type) {
  auto it = dec_map_.find(payload_type);
  if (it == dec_map_.end()) return false;
  dec_map_.erase(it);
  if (receive_codec_.plType == payload_type) receive_codec_ = NoCodec();
  return true;
}

VCMGenericDecoder* VideoDecoderDatabase::GetDecoder(
    const video_coding::EncodedFrame& frame, VCMDecodedFrameCallback* decoded_frame_callback) {
  const uint8_t payload_type = static_cast<uint8_t>(frame._payloadType);
  // Payload type 0 and the current type both return the current decoder, which may be null.
  if (payload_type == 0 || payload_type == receive_codec_.plType) return ptr_decoder_.get();
  if (ptr_decoder_) {
    // The old decoder is dropped before the new one is built, so on failure there is none and
    // receive_codec_ stays at no codec.
    ptr_decoder_.reset();
    receive_codec_ = NoCodec();
  }
  ptr_decoder_ = CreateAndInitDecoder(frame, &receive_codec_);
  if (!ptr_decoder_) return nullptr;
  if (VCMReceiveCallback* callback = decoded_frame_callback->UserReceiveCallback())
    callback->OnIncomingPayloadType(receive_codec_.plType);
  if (ptr_decoder_->RegisterDecodeCompleteCallback(decoded_frame_callback) < 0) {
    ptr_decoder_.reset();
    receive_codec_ = NoCodec();
    return nullptr;
  }
  return ptr_decoder_.get();
}

std::unique_ptr<VCMGenericDecoder> VideoDecoderDatabase::CreateAndInitDecoder(
    const video_coding::EncodedFrame& frame, VideoCodec* new_codec) {
  const uint8_t payload_type = static_cast<uint8_t>(frame._payloadType);
  RTC_LOG(LS_INFO) << "Initializing decoder with payload type '"
                   << static_cast<int>(payload_type) << "'.";
  auto settings = dec_map_.find(payload_type);
  if (settings == dec_map_.end()) {
    RTC_LOG(LS_ERROR) << "Can't find a decoder associated with payload type: "
                      << static_cast<int>(payload_type);
    return nullptr;
  }
  auto external = dec_external_map_.find(payload_type);
  if (external == dec_external_map_.end()) {
    RTC_LOG(LS_ERROR) << "No decoder of this type exists.";
    return nullptr;
  }
  auto decoder = std::make_unique<VCMGenericDecoder>(external->second->decoder,
                                                     /*is_external=*/true);
  VideoCodec* stored = settings->second->settings.get();
  // Only when both sides are known is the frame's size written into the stored map entry, so it
  // persists for later inits: a 1280x720 frame sets width 1280 and height 720.
  if (frame._encodedWidth != 0 && frame._encodedHeight != 0) {
    stored->width = static_cast<uint16_t>(frame._encodedWidth);
    stored->height = static_cast<uint16_t>(frame._encodedHeight);
  }
  // new_codec is only written after a successful init, so GetDecoder compares later frames against
  // the codec actually in use.
  if (decoder->InitDecode(stored, settings->second->number_of_cores) < 0) return nullptr;
  *new_codec = *stored;
  return decoder;
}

}  // namespace vrtc
