// Desktop engine behind the android.media.MediaCodec stand-in.
//
// This build has no platform video codec, so the Java MediaCodec stand-in
// (platform/android/media/java) drives this engine over libavcodec: libx264,
// libx265 and libvpx encode; the h264, hevc and vp8 decoders decode. Inputs
// and outputs live in fixed buffers owned by the engine (Java sees them as
// direct ByteBuffers). A worker thread does the coding; each output becomes
// visible a settable latency after its input was queued, and a stall holds
// every output back, so tests can drive the wrappers' polling paths.
//
//   platform::MediaCodecEngine::Config config;
//   config.mime = "video/avc"; config.encoder = true;
//   config.width = 320; config.height = 240; config.color_format = 21;
//   auto engine = platform::MediaCodecEngine::Create(config, &error);
//   int index = engine->DequeueInput(10000);
//   // fill engine->input_buffer(index) with NV12, then:
//   engine->QueueInput(index, 0, 320 * 240 * 3 / 2, /*pts_us=*/0, 0);
//   platform::MediaCodecEngine::OutputInfo info;
//   int out = engine->DequeueOutput(100000, &info);  // >= 0, or kTryAgainLater
#ifndef PLATFORM_ANDROID_MEDIA_MEDIA_CODEC_ENGINE_H_
#define PLATFORM_ANDROID_MEDIA_MEDIA_CODEC_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class MediaCodecEngine {
 public:
  // The platform's values.
  static constexpr int kTryAgainLater = -1;
  static constexpr int kOutputFormatChanged = -2;
  static constexpr int kFlagSyncFrame = 1;
  static constexpr int kFlagCodecConfig = 2;
  static constexpr int kFlagEndOfStream = 4;
  static constexpr int kColorFormatYuv420Planar = 19;
  static constexpr int kColorFormatYuv420SemiPlanar = 21;
  static constexpr int kInputBufferCount = 4;
  static constexpr int kOutputBufferCount = 4;

  struct Config {
    std::string mime;  // "video/avc", "video/hevc" or "video/x-vnd.on2.vp8"
    bool encoder = false;
    int width = 0;
    int height = 0;
    // Encoder: the input layout (19 planar, 21 and the vendor NV12 values
    // semi-planar). Decoder: the output layout (19 or 21).
    int color_format = kColorFormatYuv420Planar;
    int bitrate_bps = 0;
    int frame_rate = 30;
    int i_frame_interval_s = 100;
    // Decoder output layout; 0 means width and height.
    int output_stride = 0;
    int output_slice_height = 0;
  };

  struct OutputInfo {
    int offset = 0;
    int size = 0;
    int64_t presentation_time_us = 0;
    int flags = 0;
  };

  // The decoder's current output layout (what getOutputFormat reports).
  struct OutputFormat {
    int width = 0;
    int height = 0;
    int color_format = 0;
    int stride = 0;
    int slice_height = 0;
  };

  // Null with a reason in `error` when the codec or its settings are refused.
  static std::unique_ptr<MediaCodecEngine> Create(const Config& config, std::string* error);
  virtual ~MediaCodecEngine() = default;

  virtual void Start() = 0;
  // Stops the worker and drops every queued input and unreturned output.
  virtual void Stop() = 0;
  // Back to the configured state: pending work dropped, buffers kept.
  virtual void Flush() = 0;

  virtual int input_buffer_count() const = 0;
  virtual uint8_t* input_buffer(int index) = 0;
  virtual size_t input_capacity() const = 0;
  virtual int output_buffer_count() const = 0;
  virtual uint8_t* output_buffer(int index) = 0;
  virtual size_t output_capacity() const = 0;

  // A free input index, waiting up to `timeout_us` (negative: forever), or
  // kTryAgainLater.
  virtual int DequeueInput(int64_t timeout_us) = 0;
  // False when the index is not dequeued or the range is outside the buffer.
  virtual bool QueueInput(int index, int offset, int size, int64_t presentation_time_us,
                          int flags) = 0;
  // A finished output index, kOutputFormatChanged (decoder, once per new
  // layout) or kTryAgainLater, waiting up to `timeout_us`.
  virtual int DequeueOutput(int64_t timeout_us, OutputInfo* info) = 0;
  virtual bool ReleaseOutput(int index) = 0;
  virtual OutputFormat output_format() const = 0;

  // Encoder controls.
  virtual void RequestKeyFrame() = 0;
  virtual void SetBitrate(int bitrate_bps) = 0;

  // Test controls: delay between an input and its output becoming visible,
  // and a stall that holds every output back until lifted.
  virtual void SetOutputLatencyMs(int latency_ms) = 0;
  virtual void SetStalled(bool stalled) = 0;
  // Coding failures so far (a corrupt input is dropped and counted).
  virtual int error_count() const = 0;
};

}  // namespace platform

#endif  // PLATFORM_ANDROID_MEDIA_MEDIA_CODEC_ENGINE_H_
