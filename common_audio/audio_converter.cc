/*
 * Create compares the channel counts and the frame lengths and returns one of four single-step
 * converters (copy, up-mix, down-mix, per-channel resample) or a composition of two of them. When
 * both the channel count and the length change, down-mixing runs before resampling and resampling
 * before up-mixing, so the resampler always works on the smaller channel count.
 * CompositionConverter owns its stages and one preallocated planar buffer between each pair, and
 * Convert passes the audio through them in order. Every Convert first checks the caller's sizes
 * against the four sizes fixed at construction.
 */
#include "common_audio/audio_converter.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common_audio/resampler/push_sinc_resampler.h"
#include "rtc_base/checks.h"

namespace vrtc {

class CopyConverter : public AudioConverter {
 public:
  // Chosen only when channel counts and frame lengths both match, so src_frames equals dst_frames
  // here.
  CopyConverter(size_t src_channels, size_t src_frames, size_t dst_channels, size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {}

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    // Same pointer array: the samples are already in place. Channels whose pointers match are
    // skipped one by one below.
    if (src == dst)
      return;
    for (size_t ch = 0; ch < src_channels(); ++ch) {
      if (src[ch] != dst[ch])
        std::memcpy(dst[ch], src[ch], dst_frames() * sizeof(float));
    }
  }
};

// Every output channel gets a copy of the first source channel; any other source channel is never
// read.
class UpmixConverter : public AudioConverter {
 public:
  UpmixConverter(size_t src_channels, size_t src_frames, size_t dst_channels, size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {}

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    for (size_t i = 0; i < dst_frames(); ++i) {
      // The sample is read before any channel of this frame is written, so dst[0] may be the same
      // array as src[0].
      const float value = src[0][i];
      for (size_t ch = 0; ch < dst_channels(); ++ch)
        dst[ch][i] = value;
    }
  }
};

// Averages all source channels into dst[0]. For example, channels holding 1, 2, 3 and 4 at one
// frame give 2.5. Create builds it only with equal source and destination lengths.
class DownmixConverter : public AudioConverter {
 public:
  DownmixConverter(size_t src_channels, size_t src_frames, size_t dst_channels,
                   size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {}

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    float* const dst_mono = dst[0];
    for (size_t i = 0; i < src_frames(); ++i) {
      float sum = 0.0f;
      for (size_t ch = 0; ch < src_channels(); ++ch)
        sum += src[ch][i];
      dst_mono[i] = sum / src_channels();
    }
  }
};

// Keeps one resampler per channel for the converter's whole life, so each channel's stream is
// resampled across calls without mixing filter history. Create builds it only with equal channel
// counts.
class ResampleConverter : public AudioConverter {
 public:
  ResampleConverter(size_t src_channels, size_t src_frames, size_t dst_channels,
                    size_t dst_frames)
      : AudioConverter(src_channels, src_frames, dst_channels, dst_frames) {
    resamplers_.reserve(src_channels);
    for (size_t i = 0; i < src_channels; ++i)
      resamplers_.push_back(std::make_unique<PushSincResampler>(src_frames, dst_frames));
  }

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    for (size_t i = 0; i < resamplers_.size(); ++i)
      resamplers_[i]->Resample(src[i], src_frames(), dst[i], dst_frames());
  }

 private:
  std::vector<std::unique_ptr<PushSincResampler>> resamplers_;
};

// Runs its converters in order through one intermediate buffer between each
// pair.
class CompositionConverter : public AudioConverter {
 public:
  explicit CompositionConverter(std::vector<std::unique_ptr<AudioConverter>> converters)
      : AudioConverter(converters.front()->src_channels(), converters.front()->src_frames(),
                       converters.back()->dst_channels(), converters.back()->dst_frames()),
        converters_(std::move(converters)) {
    RTC_CHECK(converters_.size() >= 2);
    // Converters n give n - 1 buffers, each shaped like the output of the earlier converter of its
    // pair. For Create(2, 480, 1, 160) this is one buffer of 1 × 480 between the down-mix and the
    // resampler.
    for (size_t i = 0; i + 1 < converters_.size(); ++i) {
      const AudioConverter& c = *converters_[i];
      Buffer buffer;
      buffer.samples.assign(c.dst_channels() * c.dst_frames(), 0.0f);
      for (size_t ch = 0; ch < c.dst_channels(); ++ch)
        buffer.channels.push_back(buffer.samples.data() + ch * c.dst_frames());
      // The channel pointers stay valid after this move and after buffers_ grows, because moving a
      // std::vector keeps its heap storage.
      buffers_.push_back(std::move(buffer));
    }
  }

  void Convert(const float* const* src, size_t src_size, float* const* dst,
               size_t dst_capacity) override {
    CheckSizes(src_size, dst_capacity);
    converters_.front()->Convert(src, src_size, buffers_.front().channels.data(),
                                 buffers_.front().samples.size());
    // Converter i - 1 reads buffer i - 2 and writes buffer i - 1. With the two converters Create
    // builds, this loop does not run.
    for (size_t i = 2; i < converters_.size(); ++i) {
      Buffer& in = buffers_[i - 2];
      Buffer& out = buffers_[i - 1];
      converters_[i - 1]->Convert(in.channels.data(), in.samples.size(), out.channels.data(),
                                  out.samples.size());
    }
    Buffer& last = buffers_.back();
    // Only the last stage writes the caller's array, so dst_capacity is checked against the final
    // shape alone.
    converters_.back()->Convert(last.channels.data(), last.samples.size(), dst, dst_capacity);
  }

 private:
  struct Buffer {
    std::vector<float> samples;
    std::vector<float*> channels;
  };
  std::vector<std::unique_ptr<AudioConverter>> converters_;
  std::vector<Buffer> buffers_;
};

// Example: Create(1, 160, 2, 480) resamples the mono channel from 160 to 480 frames first, then
// copies it to both output channels.
std::unique_ptr<AudioConverter> AudioConverter::Create(size_t src_channels, size_t src_frames,
                                                       size_t dst_channels,
                                                       size_t dst_frames) {
  std::unique_ptr<AudioConverter> sp;
  if (src_channels > dst_channels) {
    if (src_frames != dst_frames) {
      std::vector<std::unique_ptr<AudioConverter>> converters;
      converters.push_back(std::make_unique<DownmixConverter>(src_channels, src_frames,
                                                              dst_channels, src_frames));
      converters.push_back(std::make_unique<ResampleConverter>(dst_channels, src_frames,
                                                               dst_channels, dst_frames));
      sp = std::make_unique<CompositionConverter>(std::move(converters));
    } else {
      sp = std::make_unique<DownmixConverter>(src_channels, src_frames, dst_channels,
                                              dst_frames);
    }
  } else if (src_channels < dst_channels) {
    if (src_frames != dst_frames) {
      std::vector<std::unique_ptr<AudioConverter>> converters;
      converters.push_back(std::make_unique<ResampleConverter>(src_channels, src_frames,
                                                               src_channels, dst_frames));
      converters.push_back(std::make_unique<UpmixConverter>(src_channels, dst_frames,
                                                            dst_channels, dst_frames));
      sp = std::make_unique<CompositionConverter>(std::move(converters));
    } else {
      sp = std::make_unique<UpmixConverter>(src_channels, src_frames, dst_channels,
                                            dst_frames);
    }
  } else if (src_frames != dst_frames) {
    sp = std::make_unique<ResampleConverter>(src_channels, src_frames, dst_channels,
                                             dst_frames);
  } else {
    sp = std::make_unique<CopyConverter>(src_channels, src_frames, dst_channels, dst_frames);
  }
  return sp;
}

AudioConverter::AudioConverter(size_t src_channels, size_t src_frames, size_t dst_channels,
                               size_t dst_frames)
    : src_channels_(src_channels),
      src_frames_(src_frames),
      dst_channels_(dst_channels),
      dst_frames_(dst_frames) {
  // Rejects shapes that no converter maps, such as 3 channels to 2. That combination would
  // otherwise reach the down-mix, which only fills a single output channel.
  RTC_CHECK(dst_channels == src_channels || dst_channels == 1 || src_channels == 1);
}

// The source must match exactly while the destination may be larger. For 2 × 480 input, 960 passes
// and 959 is fatal.
void AudioConverter::CheckSizes(size_t src_size, size_t dst_capacity) const {
  RTC_CHECK(src_size == src_channels() * src_frames());
  RTC_CHECK(dst_capacity >= dst_channels() * dst_frames());
}

}  // namespace vrtc
