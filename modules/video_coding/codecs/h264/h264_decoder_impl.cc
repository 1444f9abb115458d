/*
 * H264DecoderImpl hands all decoding to an FfmpegVideoDecoder built from an H.264 config and an
 * H.264 bitstream parser.
 */
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"

#include <memory>

extern "C" {
#include "libavcodec/avcodec.h"
}

#include "common_video/h264/h264_bitstream_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

FfmpegVideoDecoder::Config H264Config() {
  FfmpegVideoDecoder::Config config;
  config.codec_type = kVideoCodecH264;
  config.av_codec_id = AV_CODEC_ID_H264;
  config.not_found_message = "FFmpeg H.264 decoder not found.";
  config.event_histogram = "VRTC.Video.H264DecoderImpl.Event";
  // HDR-to-10-bit output stays on unless the kill-switch field trial is enabled.
  config.hdr_to_i010 = !IsFieldTrialEnabled("VRTC-8bitH264HdrKillSwitch");
  return config;
}

}  // namespace

std::unique_ptr<H264Decoder> H264Decoder::Create() {
  RTC_LOG(LS_INFO) << "Creating H264DecoderImpl.";
  return std::make_unique<H264DecoderImpl>();
}

H264DecoderImpl::H264DecoderImpl()
    : decoder_(H264Config(), std::make_unique<H264BitstreamParser>()) {}

H264DecoderImpl::~H264DecoderImpl() = default;

}  // namespace vrtc
