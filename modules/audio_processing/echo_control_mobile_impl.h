// EchoControlMobileImpl: the processing module's driver of the mobile echo
// controller (aecm/echo_control_mobile.h), which it runs in mobile mode. One
// controller per pair of capture and render channel, on band 0 at the split
// rate (8 or 16 kHz); the upper bands are cleared.
//
//   EchoControlMobileImpl aecm;
//   aecm.Initialize(16000, render_channels, capture_channels);
//   EchoControlMobileImpl::PackRenderAudioBuffer(&render, capture_channels,
//                                                render_channels, &packed);
//   aecm.ProcessRenderAudio(packed.data(), packed.size());
//   aecm.CopyLowPassReference(&capture);    // before noise suppression
//   int error = aecm.ProcessCaptureAudio(&capture, delay_ms);
//
// All calls but PackRenderAudioBuffer run under the module's capture lock.
#ifndef MODULES_AUDIO_PROCESSING_ECHO_CONTROL_MOBILE_IMPL_H_
#define MODULES_AUDIO_PROCESSING_ECHO_CONTROL_MOBILE_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/audio_processing/audio_buffer.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class EchoControlMobileImpl {
 public:
  enum RoutingMode {
    kQuietEarpieceOrHeadset,
    kEarpiece,
    kLoudEarpiece,
    kSpeakerphone,
    kLoudSpeakerphone
  };
  static constexpr size_t kMaxBandFrames = 160;

  EchoControlMobileImpl();
  ~EchoControlMobileImpl();
  EchoControlMobileImpl(const EchoControlMobileImpl&) = delete;
  EchoControlMobileImpl& operator=(const EchoControlMobileImpl&) = delete;

  void Initialize(int sample_rate_hz,
                  size_t num_reverse_channels,
                  size_t num_output_channels);
  int set_routing_mode(RoutingMode mode);
  RoutingMode routing_mode() const { return routing_mode_; }
  int enable_comfort_noise(bool enable);
  bool is_comfort_noise_enabled() const { return comfort_noise_enabled_; }

  static void PackRenderAudioBuffer(const AudioBuffer* audio,
                                    size_t num_output_channels,
                                    size_t num_channels,
                                    std::vector<int16_t>* packed_buffer);
  void ProcessRenderAudio(const int16_t* packed_render_audio, size_t count);
  // Keeps band 0 of every capture channel as the noisy reference the
  // controller estimates on, before noise suppression changes it.
  void CopyLowPassReference(AudioBuffer* audio);
  int ProcessCaptureAudio(AudioBuffer* audio, int stream_delay_ms);

  size_t num_controllers() const { return controllers_.size(); }
  AecMobile* controller(size_t index) const { return controllers_[index].get(); }

 private:
  struct AecmDeleter {
    void operator()(AecMobile* aecm) const { VrtcAecm_Free(aecm); }
  };
  int Configure();

  RoutingMode routing_mode_ = kSpeakerphone;
  bool comfort_noise_enabled_ = false;
  std::vector<std::unique_ptr<AecMobile, AecmDeleter>> controllers_;
  int sample_rate_hz_ = 16000;
  size_t num_reverse_channels_ = 0;
  size_t num_output_channels_ = 0;
  // One per capture channel, so any capture layout fits.
  std::vector<std::array<int16_t, kMaxBandFrames>> low_pass_reference_;
  bool reference_copied_ = false;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ECHO_CONTROL_MOBILE_IMPL_H_
