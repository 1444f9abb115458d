// The RIFF/WAVE header: its parser and the parameter check it ends with.
//
//   ReadableWavBuffer readable(bytes, size);   // or a file view
//   size_t channels, bytes_per_sample, samples;
//   int rate;
//   WavFormat format;
//   if (vrtc::ReadWavHeader(&readable, &channels, &rate, &format,
//                           &bytes_per_sample, &samples)) { ... }
//
// Chunks other than "fmt " and "data" are skipped by their size, plus the
// pad byte RIFF puts after an odd-sized chunk.
#ifndef COMMON_AUDIO_WAV_HEADER_H_
#define COMMON_AUDIO_WAV_HEADER_H_

#include <cstddef>
#include <cstdint>

namespace vrtc {

enum WavFormat : uint16_t {
  kWavFormatPcm = 1,
  kWavFormatALaw = 6,
  kWavFormatMuLaw = 7,
};

// A source of header bytes that can skip forward.
class ReadableWav {
 public:
  virtual ~ReadableWav() = default;
  // Bytes actually read.
  virtual size_t Read(void* buf, size_t num_bytes) = 0;
  // False when the source ends (or cannot seek) before num_bytes.
  virtual bool SeekForward(uint32_t num_bytes) = 0;
};

// Whether the parameters describe a file this system can read: channels,
// rate and bytes per sample positive, at most 65535 channels, bits fitting
// 16 bits, a byte rate within 32 bits, PCM of 1 or 2 bytes or A-law/mu-law of
// 1 byte, a data size within a RIFF file and samples a multiple of channels.
bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t bytes_per_sample, size_t num_samples);

// Parses the header up to the start of the sample data. On failure logs the
// reason (error) and returns false; the outputs are then unspecified.
bool ReadWavHeader(ReadableWav* readable, size_t* num_channels, int* sample_rate, WavFormat* format,
                   size_t* bytes_per_sample, size_t* num_samples);

}  // namespace vrtc

#endif  // COMMON_AUDIO_WAV_HEADER_H_
