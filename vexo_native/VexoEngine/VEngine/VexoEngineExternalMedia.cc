// Media the application captured or encoded itself: video frames into the
// capture manager's camera source, PCM into the audio engine wrapper, encoded
// Opus frames to the sending audio streams on "sdk_thread", PCM to be mixed
// into the room's audio, and the custom audio device's send-buffer fade-out.
#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/VEngine/external_video_frame.h"
#include "vexo_native/VexoEngine/VEngine/opus_send_chain.h"

namespace VexoEngine {
namespace {

constexpr int32_t kAudioFrameOpus = 1;
// A stalled "sdk_thread" must not let the Opus backlog grow without bound.
constexpr int kMaxPendingOpusFrames = 200;

std::atomic<int>& PendingOpusFrames() {
  static std::atomic<int> pending{0};
  return pending;
}

// One reserved place in the Opus backlog, given back when the task that
// holds it is destroyed: after it ran, or unrun when the engine goes.
struct PendingOpusSlot {
  ~PendingOpusSlot() { --PendingOpusFrames(); }
};

// The byte count of `samples` × `channels` 16-bit samples, or -1 when either
// is negative or the product does not fit.
int64_t PcmBytes(int64_t samples, int64_t channels) {
  if (samples < 0 || channels < 0) return -1;
  if (samples != 0 && channels > std::numeric_limits<int64_t>::max() / 2 / samples) return -1;
  return samples * channels * 2;
}

bool MixableFrame(const AudioFrame& frame) {
  return frame.data != nullptr && frame.samples != 0 && frame.channels >= 1 &&
         frame.channels <= 8 && frame.sampleRate != 0;
}

}  // namespace

void VexoEngineImp::pushExternalVideoFrame(VideoSourceType, const ExternalVideoFrame& frame) {
  VexoVideoCaptureManager* manager = captureManager();
  if (!manager) {
    RTC_LOG(LS_WARNING) << "pushExternalVideoFrame: videoCaptureManager_ is null, "
                        << "please call startCameraCapture/startScreenCapture first";
    return;
  }
  absl::optional<vrtc::VideoFrame> video_frame = MakeExternalVideoFrame(frame);
  if (video_frame) manager->pushExternalVideoFrame(*video_frame);
}

void VexoEngineImp::pushExternalVideoBuffer(VideoSourceType, const vrtc::VideoFrame& frame,
                                            int32_t value1, int32_t value2) {
  if (VexoVideoCaptureManager* manager = captureManager()) {
    manager->PushExternalVideoFrameFromBuffer(frame, value1, value2);
  }
}

void VexoEngineImp::pushExternalAudioFrame(const AudioFrame& frame) {
  if (frame.type != kAudioFrameOpus) {
    // The wrapper reads samples × channels 16-bit samples and never sees
    // the size of the application's buffer.
    const int64_t needed = PcmBytes(frame.samples, frame.channels);
    if (needed < 0 || frame.dataSize < needed) {
      RTC_LOG(LS_ERROR) << "VexoEngineImp::pushExternalAudioFrame [AUDIO] pcm data too small"
                        << ", dataSize=" << frame.dataSize << ", samples=" << frame.samples
                        << ", channels=" << frame.channels;
      return;
    }
    IRtcAudioEngine* audio = context_ ? context_->getAudioEngine() : nullptr;
    if (audio) audio->pushExternalAudioFrame(frame.data, frame.samples, frame.channels, frame.sampleRate);
    return;
  }

  if (frame.data == nullptr || frame.dataSize == 0 || frame.samples == 0 || frame.channels == 0 ||
      frame.sampleRate == 0 || frame.dataSize < 0) {
    RTC_LOG(LS_WARNING) << "VexoEngineImp::pushExternalAudioFrame [AUDIO] invalid opus frame"
                        << ", dataSize=" << frame.dataSize << ", samples=" << frame.samples
                        << ", channels=" << frame.channels << ", sampleRate=" << frame.sampleRate;
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(frame.data);
  std::vector<uint8_t> copy(bytes, bytes + frame.dataSize);
  std::atomic<int>& pending = PendingOpusFrames();
  // Reserve a slot atomically so racing callers cannot overshoot the bound.
  int current = pending.load();
  do {
    if (current >= kMaxPendingOpusFrames) {
      RTC_LOG(LS_WARNING)
          << "VexoEngineImp::pushExternalAudioFrame [AUDIO] sdk_thread queue busy, drop opus frame"
          << ", pending=" << current;
      return;
    }
  } while (!pending.compare_exchange_weak(current, current + 1));

  const int64_t samples = frame.samples;
  const int32_t sample_rate = frame.sampleRate;
  auto slot = std::make_shared<PendingOpusSlot>();
  PostTask("VexoEngineImp::pushExternalAudioFrame [AUDIO]",
           [this, slot, copy = std::move(copy), samples, sample_rate] {
             IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
             if (!wrapper) {
               RTC_LOG(LS_ERROR) << "VexoEngineImp::pushExternalAudioFrame [AUDIO] wrapper is null";
               return;
             }
             OpusSendLinks links = FindOpusSendingStreams(wrapper);
             switch (links.missing) {
               case OpusSendLinks::kNoFactory:
                 RTC_LOG(LS_ERROR) << "VexoEngineImp::pushExternalAudioFrame [AUDIO] factory is null";
                 return;
               case OpusSendLinks::kNoMediaEngine:
                 RTC_LOG(LS_ERROR)
                     << "VexoEngineImp::pushExternalAudioFrame [AUDIO] media engine is null";
                 return;
               case OpusSendLinks::kNoAudioState:
                 RTC_LOG(LS_ERROR)
                     << "VexoEngineImp::pushExternalAudioFrame [AUDIO] audio state is null";
                 return;
               case OpusSendLinks::kComplete:
                 break;
             }
             if (links.streams.empty()) {
               RTC_LOG(LS_WARNING)
                   << "VexoEngineImp::pushExternalAudioFrame [AUDIO] no sending audio stream";
               return;
             }
             for (auto& send : links.streams) {
               vrtc::AudioEncoder::EncodedInfo info;
               info.encoded_bytes = copy.size();
               info.encoded_samples = static_cast<size_t>(samples);
               info.encoded_sample_rate_hz = sample_rate;
               info.speech = true;
               send(copy.data(), copy.size(), info);
             }
           });
}

void VexoEngineImp::mixExternalAudioData(const AudioFrame& frame, const RtcConnection&) {
  IRtcRoom* room = roomForCallers();
  if (MixableFrame(frame) && room) room->mixExternalAudioData(frame);
}

void VexoEngineImp::mixExternalAudioDataForType1(const AudioFrame& frame, const RtcConnection&) {
  IRtcRoom* room = roomForCallers();
  if (MixableFrame(frame) && room) room->mixExternalAudioDataForType1(frame);
}

void VexoEngineImp::cleanSendBuffer(float fadeOutSeconds) {
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  if (wrapper) wrapper->cleanSendBuffer(fadeOutSeconds);
}

}  // namespace VexoEngine
