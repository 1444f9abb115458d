/*
 * Wraps a video decoder so that every encoded frame passed to Decode is also appended to an IVF
 * file, through an IvfFileWriter limited to kFrameDumpMaxFileSizeBytes. InitDecode records the
 * codec type that the writer puts in the file header.
 */
#include "modules/video_coding/utility/frame_dumping_decoder.h"

#include <utility>

#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/utility/ivf_file_writer.h"

namespace vrtc {
namespace {

class FrameDumpingDecoder : public VideoDecoder {
 public:
  FrameDumpingDecoder(std::unique_ptr<VideoDecoder> decoder, FileWrapper file)
      : decoder_(std::move(decoder)),
        writer_(IvfFileWriter::Wrap(std::move(file), kFrameDumpMaxFileSizeBytes)) {}

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override {
    // Until this runs the type stays kVideoCodecGeneric, for which the writer has no FourCC and
    // writes no file.
    codec_type_ = codec_settings->codecType;
    return decoder_->InitDecode(codec_settings, number_of_cores);
  }

  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override {
    const int32_t result = decoder_->Decode(input_image, missing_frames, render_time_ms);
    // Written after decoding; the writer's result is ignored, so a failing dump never changes what
    // Decode returns.
    writer_->WriteFrame(input_image, codec_type_);
    return result;
  }

  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    return decoder_->RegisterDecodeCompleteCallback(callback);
  }
  int32_t Release() override { return decoder_->Release(); }
  bool PrefersLateDecoding() const override { return decoder_->PrefersLateDecoding(); }
  const char* ImplementationName() const override { return decoder_->ImplementationName(); }

 private:
  const std::unique_ptr<VideoDecoder> decoder_;
  VideoCodecType codec_type_ = kVideoCodecGeneric;
  const std::unique_ptr<IvfFileWriter> writer_;
};

}  // namespace

std::unique_ptr<VideoDecoder> CreateFrameDumpingDecoderWrapper(std::unique_ptr<VideoDecoder> decoder,
                                                               FileWrapper file) {
  return std::make_unique<FrameDumpingDecoder>(std::move(decoder), std::move(file));
}

}  // namespace vrtc
