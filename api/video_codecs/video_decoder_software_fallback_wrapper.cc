/*
 * Wraps a primary decoder and a software decoder behind one VideoDecoder and tracks which one is
 * active in decoder_type_. InitDecode stores the codec settings and core count so the software
 * decoder can be initialised later, either from InitDecode or mid-stream from Decode when the
 * primary returns VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE. The registered callback is kept in callback_
 * and handed again to whichever decoder becomes active, so callers may register before or after
 * InitDecode. Release returns the wrapper to kNone, and Decode then answers
 * VRTC_VIDEO_CODEC_UNINITIALIZED until the next InitDecode.
 */
#include "api/video_codecs/video_decoder_software_fallback_wrapper.h"

#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

class VideoDecoderSoftwareFallbackWrapper final : public VideoDecoder {
 public:
  // The fallback name is built once here so ImplementationName can return a pointer into a member
  // string. Both decoders are dereferenced at once, so neither may be null. This relies on both
  // unique_ptr members being declared before fallback_implementation_name_.
  VideoDecoderSoftwareFallbackWrapper(std::unique_ptr<VideoDecoder> sw_fallback_decoder,
                                      std::unique_ptr<VideoDecoder> hw_decoder)
      : hw_decoder_(std::move(hw_decoder)),
        fallback_decoder_(std::move(sw_fallback_decoder)),
        fallback_implementation_name_(std::string(fallback_decoder_->ImplementationName()) +
                                      " (fallback from: " + hw_decoder_->ImplementationName() +
                                      ")") {}

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override {
    // Copied so the software decoder can be initialised later, even after the caller's settings
    // are gone.
    codec_settings_ = *codec_settings;
    number_of_cores_ = number_of_cores;
    if (IsFieldTrialEnabled("VRTC-Video-ForcedSwDecoderFallback")) {
      RTC_LOG(LS_INFO) << "Forced software decoder fallback enabled.";
      return InitFallbackDecoder() ? VRTC_VIDEO_CODEC_OK : VRTC_VIDEO_CODEC_ERROR;
    }
    int32_t status = hw_decoder_->InitDecode(&codec_settings_, number_of_cores_);
    if (status != VRTC_VIDEO_CODEC_OK) {
      // If the primary fails to initialise, a working software decoder hides the primary's error;
      // if it also fails, the primary's status is returned.
      return InitFallbackDecoder() ? VRTC_VIDEO_CODEC_OK : status;
    }
    decoder_type_ = DecoderType::kHardware;
    // Covers a callback registered before InitDecode, or while the software decoder was active
    // before a Release.
    if (callback_ != nullptr) hw_decoder_->RegisterDecodeCompleteCallback(callback_);
    return VRTC_VIDEO_CODEC_OK;
  }

  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 int64_t render_time_ms) override {
    TRACE_EVENT0("vrtc", "VideoDecoderSoftwareFallbackWrapper::Decode");
    switch (decoder_type_) {
      case DecoderType::kNone:
        return VRTC_VIDEO_CODEC_UNINITIALIZED;
      case DecoderType::kHardware: {
        int32_t status = hw_decoder_->Decode(input_image, missing_frames, render_time_ms);
        // Only the fallback request switches decoders; any other status, success or error, goes
        // straight back.
        if (status != VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE) return status;
        // If the software decoder cannot start, the caller still sees
        // VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE and the primary stays active.
        if (!InitFallbackDecoder()) return status;
        // The same frame is decoded again by the software decoder, so it is not lost in the
        // switch.
        return fallback_decoder_->Decode(input_image, missing_frames, render_time_ms);
      }
      case DecoderType::kFallback:
        return fallback_decoder_->Decode(input_image, missing_frames, render_time_ms);
    }
    return VRTC_VIDEO_CODEC_ERROR;
  }

  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return active_decoder().RegisterDecodeCompleteCallback(callback);
  }

  int32_t Release() override {
    int32_t status = VRTC_VIDEO_CODEC_OK;
    switch (decoder_type_) {
      case DecoderType::kNone:
        break;
      case DecoderType::kHardware:
        status = hw_decoder_->Release();
        break;
      case DecoderType::kFallback:
        RTC_LOG(LS_INFO) << "Releasing software fallback decoder.";
        status = fallback_decoder_->Release();
        break;
    }
    // Whatever was active, the wrapper returns to kNone, so the next InitDecode tries the primary
    // first again unless the trial is on.
    decoder_type_ = DecoderType::kNone;
    return status;
  }

  bool PrefersLateDecoding() const override { return active_decoder().PrefersLateDecoding(); }

  // Before InitDecode, and while the primary is active, the primary's own name is reported.
  const char* ImplementationName() const override {
    return decoder_type_ == DecoderType::kFallback ? fallback_implementation_name_.c_str()
                                                   : hw_decoder_->ImplementationName();
  }

 private:
  enum class DecoderType : int32_t { kNone = 0, kHardware = 1, kFallback = 2 };

  bool InitFallbackDecoder() {
    RTC_LOG(LS_WARNING) << "Decoder falling back to software decoding.";
    if (fallback_decoder_->InitDecode(&codec_settings_, number_of_cores_) !=
        VRTC_VIDEO_CODEC_OK) {
      RTC_LOG(LS_ERROR) << "Failed to initialize software-decoder fallback.";
      return false;
    }
    // The primary is released only after the software decoder is up, so a failed fallback leaves
    // the primary usable. On the forced-trial path decoder_type_ is not kHardware, so nothing is
    // released there.
    if (decoder_type_ == DecoderType::kHardware) hw_decoder_->Release();
    decoder_type_ = DecoderType::kFallback;
    if (callback_ != nullptr) fallback_decoder_->RegisterDecodeCompleteCallback(callback_);
    return true;
  }

  // kNone maps to the primary, so callback registration and PrefersLateDecoding before InitDecode
  // go to it.
  VideoDecoder& active_decoder() const {
    return decoder_type_ == DecoderType::kFallback ? *fallback_decoder_ : *hw_decoder_;
  }

  DecoderType decoder_type_ = DecoderType::kNone;
  std::unique_ptr<VideoDecoder> hw_decoder_;
  VideoCodec codec_settings_;
  int32_t number_of_cores_ = 0;
  std::unique_ptr<VideoDecoder> fallback_decoder_;
  const std::string fallback_implementation_name_;
  DecodedImageCallback* callback_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoDecoder> CreateVideoDecoderSoftwareFallbackWrapper(
    std::unique_ptr<VideoDecoder> sw_fallback_decoder, std::unique_ptr<VideoDecoder> hw_decoder) {
  return std::make_unique<VideoDecoderSoftwareFallbackWrapper>(std::move(sw_fallback_decoder),
                                                               std::move(hw_decoder));
}

}  // namespace vrtc
