/*
 * Opens a WAV file, parses its header through ReadWavHeader, then hands out 16-bit PCM samples
 * until the announced data is used up. Each constructor runs ReadHeader. It fills the rate,
 * channel and sample counts only when the header parses and describes 2-byte PCM. Otherwise the
 * counts stay 0, and ReadSamples returns 0 because nothing remains.
 */
#include "common_audio/wav_file.h"

#include <algorithm>
#include <utility>

#include "common_audio/wav_header.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr size_t kBytesPerSample = 2;

// The header's view of the file, counting the bytes it consumed.
class ReadableWavFile final : public ReadableWav {
 public:
  explicit ReadableWavFile(FileWrapper* file) : file_(file) {}

  size_t Read(void* buf, size_t num_bytes) override {
    const size_t count = file_->Read(buf, num_bytes);
    // Both reads and seeks add to position_, so once the parser stops at the sample data,
    // position() gives that offset counted from where the handle stood when parsing began.
    position_ += static_cast<int64_t>(count);
    return count;
  }

  bool SeekForward(uint32_t num_bytes) override {
    const bool ok = file_->SeekRelative(num_bytes);
    if (ok)
      position_ += num_bytes;
    return ok;
  }

  int64_t position() const { return position_; }

 private:
  FileWrapper* const file_;
  int64_t position_ = 0;
};

}  // namespace

WavReader::WavReader(const std::string& filename) : file_(FileWrapper::OpenReadOnly(filename)) {
  ReadHeader();
}

WavReader::WavReader(FILE* file) : file_(file) {
  ReadHeader();
}

WavReader::~WavReader() = default;

void WavReader::ReadHeader() {
  if (!file_.is_open()) {
    RTC_LOG(LS_ERROR) << "Invalid file. Could not create file handle for wav file.";
    return;
  }
  ReadableWavFile readable(&file_);
  WavFormat format = kWavFormatPcm;
  size_t bytes_per_sample = 0;
  size_t channels = 0;
  size_t samples = 0;
  int rate = 0;
  if (!ReadWavHeader(&readable, &channels, &rate, &format, &bytes_per_sample, &samples)) {
    RTC_LOG(LS_ERROR) << "ReadWavHeader error";
    return;
  }
  if (format != kWavFormatPcm) {
    // Companded bytes are not 16-bit samples: the reader stays empty.
    RTC_LOG(LS_ERROR) << "kWavFormat != format";
    return;
  }
  if (bytes_per_sample != kBytesPerSample) {
    RTC_LOG(LS_ERROR) << "kBytesPerSample != bytes_per_sample";
    return;
  }
  sample_rate_ = rate;
  num_channels_ = channels;
  num_samples_ = samples;
  num_samples_remaining_ = samples;
  data_start_pos_ = readable.position();
}

size_t WavReader::ReadSamples(size_t num_samples, int16_t* samples) {
  if (!file_.is_open())
    return 0;
  // num_samples counts interleaved samples over all channels, and the request is capped by the
  // announced data size, so bytes after it are not requested.
  const size_t wanted = std::min(num_samples, num_samples_remaining_);
  if (wanted == 0)
    return 0;
  const size_t wanted_bytes = wanted * kBytesPerSample;
  const size_t read_bytes = file_.Read(samples, wanted_bytes);
  if (read_bytes != wanted_bytes) {
    // A short read counts only at the end of the file, on a sample boundary.
    if (!file_.ReadEof() || read_bytes % kBytesPerSample != 0)
      return 0;
  }
  // Example: 100 samples announced but only 6 bytes left. The reader asks for 200 bytes and gets 6
  // at end of file, so 3 samples are returned and subtracted from the remaining count.
  const size_t read = read_bytes / kBytesPerSample;
  if (read > num_samples_remaining_)
    return 0;
  num_samples_remaining_ -= read;
  return read;
}

}  // namespace vrtc
