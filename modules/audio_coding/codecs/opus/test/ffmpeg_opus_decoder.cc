/*
 * Wraps libavcodec's native Opus decoder. The constructor finds the "opus" decoder, sets 48 kHz
 * and a default channel layout, adds an OpusHead as extradata beyond two channels, and opens the
 * context. context_ is set only after a successful open, so ok() and Decode both depend on it.
 * Decode reuses one AVPacket and one AVFrame, drains every frame a packet yields, and converts
 * float output to interleaved int16.
 */
#include "modules/audio_coding/codecs/opus/test/ffmpeg_opus_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace opus_test {

FfmpegOpusDecoder::FfmpegOpusDecoder(size_t channels, int streams, int coupled_streams,
                                     const std::vector<uint8_t>& mapping) {
  const AVCodec* codec = avcodec_find_decoder_by_name("opus");
  if (codec == nullptr) return;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return;
  context->sample_rate = 48000;
  // The default layout for the count decides FFmpeg's channel order, which the six-channel test
  // works around.
  av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
  // Mono and stereo open without extradata.
  if (channels > 2) {
    // RFC 7845 identification header: magic, version, channels, pre-skip,
    // input rate, gain, mapping family, streams, coupled, mapping.
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1,
                                 static_cast<uint8_t>(channels), 0, 0, 0x80, 0xbb, 0, 0, 0, 0,
                                 1, static_cast<uint8_t>(streams),
                                 static_cast<uint8_t>(coupled_streams)};
    head.insert(head.end(), mapping.begin(), mapping.end());
    // av_mallocz zeroes the padding libavcodec requires after extradata. avcodec_free_context
    // releases this buffer along with the context.
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(head.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, head.data(), head.size());
    context->extradata_size = static_cast<int>(head.size());
  }
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return;
  }
  context_ = context;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

FfmpegOpusDecoder::~FfmpegOpusDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

int FfmpegOpusDecoder::Decode(const std::string& packet, std::vector<int16_t>* pcm) {
  if (context_ == nullptr) return -1;
  // Gives the reusable packet storage of the payload's size.
  if (av_new_packet(packet_, static_cast<int>(packet.size())) < 0) return -1;
  std::memcpy(packet_->data, packet.data(), packet.size());
  const int sent = avcodec_send_packet(context_, packet_);
  // Released whether or not sending succeeded, so the next call starts from an empty packet.
  av_packet_unref(packet_);
  if (sent < 0) return -1;
  int samples = 0;
  // One packet may yield any number of frames; the loop stops at the first nonzero return, such as
  // needing more input.
  while (avcodec_receive_frame(context_, frame_) == 0) {
    const int n = frame_->nb_samples;
    const size_t channels = static_cast<size_t>(frame_->ch_layout.nb_channels);
    for (int i = 0; i < n; ++i) {
      for (size_t ch = 0; ch < channels; ++ch) {
        float value;
        if (frame_->format == AV_SAMPLE_FMT_FLTP) {
          value = reinterpret_cast<const float*>(frame_->extended_data[ch])[i];
        } else if (frame_->format == AV_SAMPLE_FMT_FLT) {
          value = reinterpret_cast<const float*>(frame_->extended_data[0])[i * channels + ch];
        } else {
          // Any other sample format fails the whole call, although samples from earlier frames are
          // already appended.
          return -1;
        }
        // Full scale maps to 32768: 0.5 becomes 16384, and 1.0 clamps to 32767.
        pcm->push_back(static_cast<int16_t>(
            std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f))));
      }
    }
    samples += n;
    av_frame_unref(frame_);
  }
  return samples;
}

}  // namespace opus_test
