/*
 * Wraps one opened libavcodec context per object, found by coder name, so tests can push whole
 * buffers through reference G.711, L16 or G.722 coders. OpenDecoder and OpenEncoder share
 * OpenContext, which sets the rate, a default channel layout and 16-bit samples. They then hand
 * the context to an object that also owns one packet and one frame, reused by every call and freed
 * with the context in the destructor. Decode sends one packet and drains every frame it yields;
 * Encode cuts its input into frames, sending each and draining the packets that come back. Each
 * instance works only in the direction it was opened for.
 */
#include "modules/audio_coding/codecs/g711/test/av_audio_codec.h"

#include <string.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace test {
namespace {

AVCodecContext* OpenContext(const AVCodec* codec, int sample_rate_hz, int channels,
                            int frame_samples) {
  // A name libavcodec does not know gives a null codec here, and so a null result.
  if (codec == nullptr) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return nullptr;
  context->sample_rate = sample_rate_hz;
  av_channel_layout_default(&context->ch_layout, channels);
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  // Zero leaves the frame size to the coder; decoders always pass zero.
  if (frame_samples > 0) context->frame_size = frame_samples;
  // G.722 is opened at 64 kbit/s per channel, e.g. 128000 for two channels.
  if (codec->id == AV_CODEC_ID_ADPCM_G722) context->bit_rate = 64000 * channels;
  // A context that fails to open is freed here before null is returned, so nothing leaks.
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

}  // namespace

std::unique_ptr<AvAudioCodec> AvAudioCodec::OpenDecoder(const std::string& name,
                                                        int sample_rate_hz, int channels) {
  AVCodecContext* context =
      OpenContext(avcodec_find_decoder_by_name(name.c_str()), sample_rate_hz, channels, 0);
  if (context == nullptr) return nullptr;
  return std::unique_ptr<AvAudioCodec>(new AvAudioCodec(context, false));
}

std::unique_ptr<AvAudioCodec> AvAudioCodec::OpenEncoder(const std::string& name,
                                                        int sample_rate_hz, int channels,
                                                        int frame_samples) {
  AVCodecContext* context = OpenContext(avcodec_find_encoder_by_name(name.c_str()),
                                        sample_rate_hz, channels, frame_samples);
  if (context == nullptr) return nullptr;
  return std::unique_ptr<AvAudioCodec>(new AvAudioCodec(context, true));
}

AvAudioCodec::AvAudioCodec(AVCodecContext* context, bool encoder)
    : context_(context), packet_(av_packet_alloc()), frame_(av_frame_alloc()), encoder_(encoder) {}

AvAudioCodec::~AvAudioCodec() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

bool AvAudioCodec::Decode(const uint8_t* data, size_t size, std::vector<int16_t>* out) {
  // An encoder instance refuses to decode and appends nothing.
  if (encoder_) return false;
  // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE past the data.
  std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  // An empty input skips the copy, so memcpy is not handed `data` when size is zero; the padding
  // stays zero either way.
  if (size > 0) memcpy(padded.data(), data, size);
  packet_->data = padded.data();
  packet_->size = static_cast<int>(size);
  if (avcodec_send_packet(context_, packet_) < 0) return false;
  const int channels = context_->ch_layout.nb_channels;
  // Drains every frame the packet produced; the loop stops at the first nonzero return, such as
  // when the decoder wants more input.
  while (avcodec_receive_frame(context_, frame_) == 0) {
    const size_t samples = static_cast<size_t>(frame_->nb_samples);
    // Packed 16-bit output already interleaves the channels in data[0], so nb_samples * channels
    // values are appended at once.
    if (frame_->format == AV_SAMPLE_FMT_S16) {
      const int16_t* s = reinterpret_cast<const int16_t*>(frame_->data[0]);
      out->insert(out->end(), s, s + samples * static_cast<size_t>(channels));
    } else if (frame_->format == AV_SAMPLE_FMT_S16P) {
      // Planar output keeps one plane per channel; sample i of each plane is appended in channel
      // order, which interleaves them.
      for (size_t i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
          out->push_back(reinterpret_cast<const int16_t*>(frame_->data[c])[i]);
    } else {
      // Any other sample format fails the call, though samples from earlier frames stay appended
      // to `out`.
      av_frame_unref(frame_);
      return false;
    }
    // Releases the frame's buffers so the same frame_ can receive the next one.
    av_frame_unref(frame_);
  }
  return true;
}

bool AvAudioCodec::Encode(const int16_t* samples, size_t count, std::vector<uint8_t>* out) {
  if (!encoder_) return false;
  const int channels = context_->ch_layout.nb_channels;
  // A coder with a fixed frame size gets frames of that many samples per channel; otherwise the
  // whole input goes in one frame, e.g. 320 mono samples as one frame of 320.
  const size_t per_frame = context_->frame_size > 0
                               ? static_cast<size_t>(context_->frame_size)
                               : count / static_cast<size_t>(channels);
  size_t done = 0;
  while (done < count) {
    // With frame_size 160 and 400 mono samples this gives frames of 160, 160 and 80; fewer
    // remaining samples than channels give zero and end the loop.
    const size_t frame_samples = std::min(per_frame, (count - done) / static_cast<size_t>(channels));
    if (frame_samples == 0) break;
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->nb_samples = static_cast<int>(frame_samples);
    frame_->sample_rate = context_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0) return false;
    // A fresh buffer is needed each round because the previous frame was unreferenced after
    // sending.
    if (av_frame_get_buffer(frame_, 0) < 0) return false;
    // Two bytes per interleaved 16-bit sample.
    memcpy(frame_->data[0], samples + done, frame_samples * static_cast<size_t>(channels) * 2);
    const int sent = avcodec_send_frame(context_, frame_);
    // Unreferenced before the result is checked, so frame_ holds no buffer on either path and is
    // ready for reuse.
    av_frame_unref(frame_);
    if (sent < 0) return false;
    while (avcodec_receive_packet(context_, packet_) == 0) {
      out->insert(out->end(), packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_);
    }
    done += frame_samples * static_cast<size_t>(channels);
  }
  return true;
}

}  // namespace test
