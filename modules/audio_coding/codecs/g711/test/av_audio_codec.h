// libavcodec's own coders of G.711, L16 and G.722, opened once and fed
// buffers, as the independent reference of the tests and the yardstick of
// the benchmarks of this system's coders.
//
//   auto mulaw = test::AvAudioCodec::OpenDecoder("pcm_mulaw", 8000, 1);
//   std::vector<int16_t> pcm;
//   mulaw->Decode(bytes.data(), bytes.size(), &pcm);
//
// libavcodec's types stay out of this header.
#ifndef MODULES_AUDIO_CODING_CODECS_G711_TEST_AV_AUDIO_CODEC_H_
#define MODULES_AUDIO_CODING_CODECS_G711_TEST_AV_AUDIO_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace test {

class AvAudioCodec {
 public:
  // Null when libavcodec lacks the coder or refuses to open it.
  static std::unique_ptr<AvAudioCodec> OpenDecoder(const std::string& name, int sample_rate_hz,
                                                   int channels);
  // `frame_samples` per channel per encoded frame.
  static std::unique_ptr<AvAudioCodec> OpenEncoder(const std::string& name, int sample_rate_hz,
                                                   int channels, int frame_samples);
  ~AvAudioCodec();
  AvAudioCodec(const AvAudioCodec&) = delete;
  AvAudioCodec& operator=(const AvAudioCodec&) = delete;

  // Appends the interleaved samples decoded from `size` bytes; false on a
  // decoder error.
  bool Decode(const uint8_t* data, size_t size, std::vector<int16_t>* out);
  // Encodes `count` interleaved samples (a whole number of frames) and
  // appends the bytes; false on an encoder error.
  bool Encode(const int16_t* samples, size_t count, std::vector<uint8_t>* out);

 private:
  AvAudioCodec(AVCodecContext* context, bool encoder);

  AVCodecContext* context_;
  AVPacket* packet_;
  AVFrame* frame_;
  const bool encoder_;
};

}  // namespace test

#endif  // MODULES_AUDIO_CODING_CODECS_G711_TEST_AV_AUDIO_CODEC_H_
