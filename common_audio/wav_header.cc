/*
 * Parses a RIFF/WAVE header from a ReadableWav source and leaves the source at the first sample
 * byte. ReadWavHeader reads the 12-byte RIFF header, then uses FindChunk to reach "fmt " and then
 * "data". It cross-checks the derived fmt fields and ends with CheckWavParameters. Chunks are
 * searched in that order, so a "data" chunk placed before "fmt " is skipped while looking for "fmt
 * ", and the later search fails. Only missing or unreadable chunks log here; later refusals return
 * false without a message.
 */
#include "common_audio/wav_header.h"

#include <cstring>
#include <limits>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr size_t kRiffHeaderSize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kFmtPayloadSize = 16;
constexpr size_t kFmtExtendedPayloadSize = 18;
// RIFF size field beyond the data: "WAVE", the fmt chunk and the data header.
constexpr uint32_t kRiffOverhead = 36;

uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IdIs(const uint8_t* id, const char* expected) {
  return memcmp(id, expected, 4) == 0;
}

// Reads chunk headers until one with `id`; its payload size goes to `size`.
// Other chunks are skipped with their pad byte.
bool FindChunk(ReadableWav* readable, const char* id, uint32_t* size) {
  while (true) {
    uint8_t header[kChunkHeaderSize];
    if (readable->Read(header, kChunkHeaderSize) != kChunkHeaderSize)
      return false;
    const uint32_t chunk_size = ReadLe32(header + 4);
    if (IdIs(header, id)) {
      *size = chunk_size;
      return true;
    }
    // An odd size is followed by a pad byte; 0xFFFFFFFF cannot be padded
    // within 32 bits and cannot be followed by anything either.
    if (chunk_size == std::numeric_limits<uint32_t>::max())
      return false;
    // Example: a 5-byte LIST chunk is passed with a seek of 6, and a 4-byte one with a seek of 4.
    if (!readable->SeekForward(chunk_size + (chunk_size & 1)))
      return false;
  }
}

}  // namespace

bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t bytes_per_sample, size_t num_samples) {
  if (num_channels == 0 || sample_rate <= 0 || bytes_per_sample == 0)
    return false;
  if (num_channels > std::numeric_limits<uint16_t>::max())
    return false;
  // Bits per sample must fit 16 bits.
  if (bytes_per_sample >= (1u << 13))
    return false;
  // The product is widened to 64 bits so it cannot wrap before the 32-bit check; 48000 Hz stereo
  // with 2 bytes gives 192000.
  const uint64_t byte_rate = static_cast<uint64_t>(sample_rate) * num_channels * bytes_per_sample;
  if (byte_rate > std::numeric_limits<uint32_t>::max())
    return false;
  switch (format) {
    case kWavFormatPcm:
      if (bytes_per_sample != 1 && bytes_per_sample != 2)
        return false;
      break;
    case kWavFormatALaw:
    case kWavFormatMuLaw:
      if (bytes_per_sample != 1)
        return false;
      break;
    default:
      return false;
  }
  // Keeps the data bytes plus the 36 bytes of RIFF overhead within 32 bits; for 2-byte samples the
  // limit is 2147483629 samples.
  if (num_samples > (std::numeric_limits<uint32_t>::max() - kRiffOverhead) / bytes_per_sample)
    return false;
  // Samples are interleaved, so the total must be a whole number of frames.
  if (num_samples % num_channels != 0)
    return false;
  return true;
}

bool ReadWavHeader(ReadableWav* readable, size_t* num_channels, int* sample_rate, WavFormat* format,
                   size_t* bytes_per_sample, size_t* num_samples) {
  uint8_t riff[kRiffHeaderSize];
  if (readable->Read(riff, kRiffHeaderSize) != kRiffHeaderSize)
    return false;
  if (!IdIs(riff, "RIFF") || !IdIs(riff + 8, "WAVE"))
    return false;
  const uint32_t riff_size = ReadLe32(riff + 4);

  uint32_t fmt_size = 0;
  if (!FindChunk(readable, "fmt ", &fmt_size)) {
    RTC_LOG(LS_ERROR) << "Cannot find 'fmt ' chunk.";
    return false;
  }
  uint8_t fmt[kFmtPayloadSize];
  // Only 16- or 18-byte payloads are accepted. The 18-byte form adds a 2-byte extension size,
  // which must be 0 because nothing past it is read.
  bool fmt_ok = (fmt_size == kFmtPayloadSize || fmt_size == kFmtExtendedPayloadSize) &&
                readable->Read(fmt, kFmtPayloadSize) == kFmtPayloadSize;
  if (fmt_ok && fmt_size == kFmtExtendedPayloadSize) {
    uint8_t extension[2];
    fmt_ok = readable->Read(extension, 2) == 2 && ReadLe16(extension) == 0;
  }
  if (!fmt_ok) {
    RTC_LOG(LS_ERROR) << "Cannot read 'fmt ' chunk.";
    return false;
  }

  uint32_t data_size = 0;
  if (!FindChunk(readable, "data", &data_size)) {
    RTC_LOG(LS_ERROR) << "Cannot find 'data' chunk.";
    return false;
  }

  // Offsets follow the fmt payload layout: format, channels, rate, byte rate, block align, bits
  // per sample.
  const uint16_t audio_format = ReadLe16(fmt);
  const uint16_t channels = ReadLe16(fmt + 2);
  const uint32_t rate = ReadLe32(fmt + 4);
  const uint32_t byte_rate = ReadLe32(fmt + 8);
  const uint16_t block_align = ReadLe16(fmt + 12);
  const uint16_t bits_per_sample = ReadLe16(fmt + 14);

  *format = static_cast<WavFormat>(audio_format);
  *num_channels = channels;
  // Rates above INT_MAX are refused before the cast to int.
  if (rate > static_cast<uint32_t>(std::numeric_limits<int>::max()))
    return false;
  *sample_rate = static_cast<int>(rate);
  // Refusing fewer than 8 bits keeps bytes_per_sample nonzero for the division below; 12 bits
  // truncate to 1 byte.
  if (bits_per_sample < 8)
    return false;
  *bytes_per_sample = bits_per_sample / 8;
  *num_samples = data_size / *bytes_per_sample;

  // The RIFF size must cover the data plus 36 bytes; widening keeps data_size + 36 from wrapping.
  if (static_cast<uint64_t>(riff_size) < static_cast<uint64_t>(data_size) + kRiffOverhead)
    return false;
  // The derived fields, in the widths the header stores them.
  const uint32_t expected_byte_rate =
      rate * static_cast<uint32_t>(channels) * static_cast<uint32_t>(*bytes_per_sample);
  const uint16_t expected_block_align =
      static_cast<uint16_t>(channels * static_cast<uint32_t>(*bytes_per_sample));
  // Example: mono 16000 Hz with 2 bytes expects a byte rate of 32000 and a block align of 2.
  if (byte_rate != expected_byte_rate || block_align != expected_block_align)
    return false;

  return CheckWavParameters(*num_channels, *sample_rate, *format, *bytes_per_sample, *num_samples);
}

}  // namespace vrtc
