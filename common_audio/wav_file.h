// Reads 16-bit PCM samples from a WAV file, for playing a file into the mix.
// The system writes no WAV files.
//
//   vrtc::WavReader reader("/sdcard/music.wav");
//   int16_t samples[480 * 2];
//   size_t got = reader.ReadSamples(480 * reader.num_channels(), samples);
//
// A file whose header cannot be read, or that is not 16-bit PCM, gives a
// reader with no samples: ReadSamples returns 0.
#ifndef COMMON_AUDIO_WAV_FILE_H_
#define COMMON_AUDIO_WAV_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rtc_base/system/file_wrapper.h"

namespace vrtc {

class WavFile {
 public:
  virtual ~WavFile() = default;
  virtual int sample_rate() const = 0;
  virtual size_t num_channels() const = 0;
  virtual size_t num_samples() const = 0;
};

class WavReader final : public WavFile {
 public:
  // Opens the file read-only.
  explicit WavReader(const std::string& filename);
  // Takes ownership of an open handle (null is an unopened file).
  explicit WavReader(FILE* file);
  ~WavReader() override;

  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  int sample_rate() const override { return sample_rate_; }
  size_t num_channels() const override { return num_channels_; }
  // Total samples over all channels.
  size_t num_samples() const override { return num_samples_; }

  // Reads up to num_samples interleaved samples; returns the number read, 0
  // when none could be (or on a read error).
  size_t ReadSamples(size_t num_samples, int16_t* samples);

 private:
  void ReadHeader();

  FileWrapper file_;
  int sample_rate_ = 0;
  size_t num_channels_ = 0;
  size_t num_samples_ = 0;
  size_t num_samples_remaining_ = 0;
  // Where the samples start; 0 until the header was read as 16-bit PCM.
  int64_t data_start_pos_ = 0;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_WAV_FILE_H_
