/*
 * Puts a primary encoder and a software encoder behind one VideoEncoder and forwards each call to
 * whichever one use_fallback_encoder_ selects. InitEncode keeps copies of the codec and settings
 * so that InitFallbackEncoder can later start the software encoder with them. That happens when
 * the primary fails to initialise, when Encode returns VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, or,
 * under the forced-fallback trial, for small VP8 frames. A switch hands the stored callback and
 * rates to the software encoder and releases the primary. SetRates and callback registration still
 * reach the primary while the software encoder runs.
 */
#include "api/video_codecs/video_encoder_software_fallback_wrapper.h"

#include <stdio.h>

#include <string>

#include "absl/types/optional.h"
#include "api/video_codecs/internal/forced_fallback_parameters.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {

namespace {
constexpr char kVp8ForceFallbackEncoderFieldTrial[] = "VRTC-VP8-Forced-Fallback-Encoder-v2";
}  // namespace

// Reads "Enabled-<min_pixels>,<max_pixels>,<min_bps>" and writes the pixel bounds only when all
// three numbers parse and pass the checks; in every other case `pixels` keeps its prior values.
// Example: "Enabled-100,76800,20000" with an encoder minimum of 100 sets min 100 and max 76800,
// while "Enabled-100,76800" fails the count.
void ParseForcedFallbackParameters(const std::string& group, int encoder_min_pixels,
                                   ForcedFallbackPixels* pixels) {
  if (group.empty()) return;
  int min_pixels = 0;
  int max_pixels = 0;
  int min_bps = 0;
  // sscanf returns how many fields it converted, so any value other than 3 means a malformed
  // group.
  if (sscanf(group.c_str(), "Enabled-%d,%d,%d", &min_pixels, &max_pixels, &min_bps) != 3) {
    RTC_LOG(LS_WARNING) << "Invalid number of forced fallback parameters provided.";
    return;
  }
  // `encoder_min_pixels - 1` cannot overflow in practice, but compare in 64
  // bits so a hostile minimum cannot wrap.
  if (min_pixels <= 0 || static_cast<int64_t>(max_pixels) < int64_t{encoder_min_pixels} - 1 ||
      max_pixels < min_pixels || min_bps <= 0) {
    RTC_LOG(LS_WARNING) << "Invalid forced fallback parameter value provided.";
    return;
  }
  pixels->min_pixels = min_pixels;
  pixels->max_pixels = max_pixels;
}

namespace {

class VideoEncoderSoftwareFallbackWrapper final : public VideoEncoder {
 public:
  // The arguments come software first, hardware second; the hardware encoder becomes encoder_.
  // Trial bounds are checked against the primary's minimum pixels per frame, so encoder_ must
  // already be set, which the initialiser list guarantees.
  VideoEncoderSoftwareFallbackWrapper(std::unique_ptr<VideoEncoder> sw_encoder,
                                      std::unique_ptr<VideoEncoder> hw_encoder)
      : encoder_(std::move(hw_encoder)),
        fallback_encoder_(std::move(sw_encoder)),
        forced_fallback_possible_(IsFieldTrialEnabled(kVp8ForceFallbackEncoderFieldTrial)) {
    if (forced_fallback_possible_) {
      ParseForcedFallbackParameters(FindFieldTrial(kVp8ForceFallbackEncoderFieldTrial),
                                    encoder_->GetEncoderInfo().scaling_settings.min_pixels_per_frame,
                                    &forced_pixels_);
    }
  }

  // Both encoders get the override, so it is already in place whichever one becomes active.
  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override {
    encoder_->SetFecControllerOverride(fec_controller_override);
    fallback_encoder_->SetFecControllerOverride(fec_controller_override);
  }

  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override {
    codec_settings_ = *codec_settings;
    encoder_settings_ = settings;
    // Clearing the rates keeps InitFallbackEncoder from applying rates that were set before this
    // initialisation.
    rate_control_parameters_.reset();

    // Any codec other than single-stream, one-temporal-layer VP8 turns forced fallback off for
    // good, because nothing sets the flag true again. A software encoder that is running under
    // forced fallback is released first.
    if (forced_fallback_possible_ && !SettingsAllowForcedFallback()) {
      if (IsForcedFallbackActive()) {
        fallback_encoder_->Release();
        use_fallback_encoder_ = false;
      }
      RTC_LOG(LS_INFO) << "Disable forced_fallback_possible_ due to settings.";
      forced_fallback_possible_ = false;
    }

    // The product is taken in 64 bits so large dimensions cannot overflow. Example: 320 x 240
    // gives 76800, which is then compared with forced_pixels_.max_pixels.
    const int64_t pixels = int64_t{codec_settings_.width} * codec_settings_.height;
    // The wrapper is already on forced software from an earlier InitEncode. If the size still
    // fits, the software encoder is reinitialised. If that fails or the size grew, control falls
    // through: use_fallback_encoder_ is still true, so the check below is skipped and the primary
    // is tried.
    if (IsForcedFallbackActive()) {
      if (pixels <= forced_pixels_.max_pixels) {
        if (fallback_encoder_->InitEncode(&codec_settings_, *encoder_settings_) ==
            VRTC_VIDEO_CODEC_OK) {
          return VRTC_VIDEO_CODEC_OK;
        }
        RTC_LOG(LS_ERROR) << "Failed to init forced SW encoder fallback.";
      } else {
        RTC_LOG(LS_INFO) << "Stop forced SW encoder fallback, max pixels exceeded.";
      }
    }

    // The first forced switch happens only when the wrapper is not already on software and the
    // frame is within the trial's maximum.
    if (forced_fallback_possible_ && !use_fallback_encoder_ &&
        pixels <= forced_pixels_.max_pixels) {
      RTC_LOG(LS_INFO) << "Request forced SW encoder fallback: " << codec_settings_.width << "x"
                       << codec_settings_.height;
      if (InitFallbackEncoder()) {
        forced_fallback_active_ = true;
        return VRTC_VIDEO_CODEC_OK;
      }
    }
    forced_fallback_active_ = false;

    // If the primary fails, the software encoder is tried. When that also fails, the primary's
    // error code is returned, not the fallback's.
    int32_t status = encoder_->InitEncode(&codec_settings_, *encoder_settings_);
    if (status != VRTC_VIDEO_CODEC_OK) {
      return InitFallbackEncoder() ? VRTC_VIDEO_CODEC_OK : status;
    }
    // The primary now works after an earlier fallback, so the software encoder is released and
    // calls go back to the primary.
    if (use_fallback_encoder_) {
      RTC_LOG(LS_WARNING) << "InitEncode OK, no longer using the software fallback encoder.";
      fallback_encoder_->Release();
      use_fallback_encoder_ = false;
    }
    if (callback_ != nullptr) encoder_->RegisterEncodeCompleteCallback(callback_);
    return VRTC_VIDEO_CODEC_OK;
  }

  // The callback is kept for later switches. The return value is the fallback's status while it is
  // active, otherwise the primary's.
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    int32_t status = encoder_->RegisterEncodeCompleteCallback(callback);
    if (use_fallback_encoder_) return fallback_encoder_->RegisterEncodeCompleteCallback(callback);
    return status;
  }

  int32_t Release() override { return active_encoder().Release(); }

  // A mid-stream switch happens only on VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE. If the software
  // encoder cannot start, that status is returned unchanged. Once switched, every later frame goes
  // to software until InitEncode clears use_fallback_encoder_.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override {
    if (!use_fallback_encoder_) {
      int32_t status = encoder_->Encode(frame, frame_types);
      if (status != VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE) return status;
      if (!InitFallbackEncoder()) return status;
    }
    return fallback_encoder_->Encode(frame, frame_types);
  }

  void SetRates(const RateControlParameters& parameters) override {
    // The rates are stored so that InitFallbackEncoder can apply them to the software encoder when
    // it takes over.
    rate_control_parameters_ = parameters;
    encoder_->SetRates(parameters);
    if (use_fallback_encoder_) fallback_encoder_->SetRates(parameters);
  }

  void OnPacketLossRateUpdate(float packet_loss_rate) override {
    active_encoder().OnPacketLossRateUpdate(packet_loss_rate);
  }
  void OnRttUpdate(int64_t rtt_ms) override { active_encoder().OnRttUpdate(rtt_ms); }
  void OnLossNotification(const LossNotification& loss_notification) override {
    active_encoder().OnLossNotification(loss_notification);
  }
  void OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) override {
    std::vector<bool> copy = active_streams;
    active_encoder().OnActiveSimulcastUpdate(copy);
  }
  void SetSimulcastFrameRate(int /*stream_index*/, int /*framerate_fps*/) override {}

  // The result is the active encoder's info with its scaling settings replaced. With forced
  // fallback possible, the thresholds come from the fallback while forced mode is on and from the
  // primary otherwise, and the trial's min_pixels is used; if there are no thresholds, default
  // ScalingSettings are returned. Without the trial, the primary's scaling settings are used even
  // while the software encoder runs.
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo fallback_info = fallback_encoder_->GetEncoderInfo();
    EncoderInfo primary_info = encoder_->GetEncoderInfo();
    EncoderInfo info = use_fallback_encoder_ ? fallback_info : primary_info;
    if (forced_fallback_possible_) {
      const ScalingSettings& settings = forced_fallback_active_ ? fallback_info.scaling_settings
                                                                : primary_info.scaling_settings;
      info.scaling_settings =
          settings.thresholds ? ScalingSettings(settings.thresholds->low, settings.thresholds->high,
                                                forced_pixels_.min_pixels)
                              : ScalingSettings();
    } else {
      info.scaling_settings = primary_info.scaling_settings;
    }
    return info;
  }

  bool isSupportVQC() override {
    if (use_fallback_encoder_ && fallback_encoder_ != nullptr) return fallback_encoder_->isSupportVQC();
    return encoder_->isSupportVQC();
  }

 private:
  bool SettingsAllowForcedFallback() const {
    return codec_settings_.codecType == kVideoCodecVP8 &&
           codec_settings_.numberOfSimulcastStreams <= 1 &&
           codec_settings_.VP8().numberOfTemporalLayers == 1;
  }

  // All three flags are needed: the trial is still allowed, software is active, and it was entered
  // through the forced path rather than after a failure.
  bool IsForcedFallbackActive() const {
    return forced_fallback_possible_ && use_fallback_encoder_ && forced_fallback_active_;
  }

  // This returns false before the first InitEncode, since no settings are stored yet. The software
  // encoder is started before the primary is released, so a failure leaves the primary as it was.
  bool InitFallbackEncoder() {
    RTC_LOG(LS_WARNING) << "Encoder falling back to software encoding.";
    if (!encoder_settings_) {
      RTC_LOG(LS_ERROR) << "Failed to initialize software-encoder fallback.";
      return false;
    }
    use_fallback_encoder_ = fallback_encoder_->InitEncode(&codec_settings_, *encoder_settings_) ==
                            VRTC_VIDEO_CODEC_OK;
    if (!use_fallback_encoder_) {
      RTC_LOG(LS_ERROR) << "Failed to initialize software-encoder fallback.";
      fallback_encoder_->Release();
      return false;
    }
    if (callback_ != nullptr) fallback_encoder_->RegisterEncodeCompleteCallback(callback_);
    if (rate_control_parameters_) fallback_encoder_->SetRates(*rate_control_parameters_);
    encoder_->Release();
    return true;
  }

  VideoEncoder& active_encoder() const {
    return use_fallback_encoder_ ? *fallback_encoder_ : *encoder_;
  }

  VideoCodec codec_settings_;
  // This stays empty until the first InitEncode.
  absl::optional<Settings> encoder_settings_;
  absl::optional<RateControlParameters> rate_control_parameters_;
  bool use_fallback_encoder_ = false;
  const std::unique_ptr<VideoEncoder> encoder_;
  const std::unique_ptr<VideoEncoder> fallback_encoder_;
  EncodedImageCallback* callback_ = nullptr;
  // This is true only when the trial is enabled and no InitEncode has yet seen settings that rule
  // forced fallback out.
  bool forced_fallback_possible_;
  // This marks that software is in use because of the forced path rather than because the primary
  // failed.
  bool forced_fallback_active_ = false;
  ForcedFallbackPixels forced_pixels_;
};

}  // namespace

// The argument order, software before hardware, matches the constructor's.
std::unique_ptr<VideoEncoder> CreateVideoEncoderSoftwareFallbackWrapper(
    std::unique_ptr<VideoEncoder> sw_fallback_encoder, std::unique_ptr<VideoEncoder> hw_encoder) {
  return std::make_unique<VideoEncoderSoftwareFallbackWrapper>(std::move(sw_fallback_encoder),
                                                               std::move(hw_encoder));
}

}  // namespace vrtc
