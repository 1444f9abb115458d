// The echo-control interface the audio processing module drives with the
// render (played-out) and capture (microphone) audio, both in 10 ms chunks.
//
//   std::unique_ptr<vrtc::EchoControl> aec = ...;
//   aec->BufferRenderAudio(&render);         // render thread, split bands
//   aec->InspectCapture(&capture);           // capture thread, before the split
//   aec->RemoveEcho(&capture, level_change); // capture thread, split bands
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_CONTROL_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_CONTROL_H_

namespace vrtc {

class AudioBuffer;

class EchoControl {
 public:
  struct Metrics {
    double echo_return_loss = 0.0;
    double echo_return_loss_enhancement = 0.0;
    int delay_ms = 0;
  };

  // Render thread.
  virtual void BufferRenderAudio(AudioBuffer* render) = 0;
  // Capture thread, on the full-band channels before the band split.
  virtual void InspectCapture(AudioBuffer* capture) = 0;
  // Capture thread, in place on the split bands; `level_change` says the
  // capture gain changed for this chunk.
  virtual void RemoveEcho(AudioBuffer* capture, bool level_change) = 0;
  // Capture thread only: these read capture-side state without locking.
  virtual Metrics GetEchoMetrics() const = 0;
  virtual void SetAudioBufferDelayMs(int delay_ms) = 0;
  virtual bool IsActive() const = 0;
  virtual ~EchoControl() = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_ECHO_CONTROL_H_
