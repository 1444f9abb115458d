/*
 * Builds the H.265 software decoder as a thin owner of the shared libavcodec decoder, set up for
 * HEVC with an H.265 bitstream parser for QP, and lists the two H.265 formats offered in SDP.
 */
#include "modules/video_coding/codecs/h265/h265_decoder_impl.h"

#include <memory>

extern "C" {
#include "libavcodec/avcodec.h"
}

#include "common_video/h265/h265_bitstream_parser.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

FfmpegVideoDecoder::Config H265Config() {
  FfmpegVideoDecoder::Config config;
  config.codec_type = kVideoCodecH265;
  config.av_codec_id = AV_CODEC_ID_HEVC;
  config.not_found_message = "FFmpeg H.265 decoder not found.";
  config.event_histogram = "VRTC.Video.H265DecoderImpl.Event";
  // Left false, so pictures whose transfer is SMPTE ST 2084 stay 8-bit I420 here.
  config.hdr_to_i010 = false;
  return config;
}

}  // namespace

std::vector<SdpVideoFormat> SupportedH265Codecs() {
  std::vector<SdpVideoFormat> formats;
  // One format per profile id; every other parameter is the same for both.
  for (const char* profile_id : {"1", "2"}) {
    formats.emplace_back("H265", SdpVideoFormat::Parameters{{"profile-space", "0"},
                                                            {"profile-id", profile_id},
                                                            {"tier-flag", "0"},
                                                            {"level-id", "120"}});
  }
  return formats;
}

std::unique_ptr<H265Decoder> H265Decoder::Create() {
  RTC_LOG(LS_INFO) << "Creating H265DecoderImpl.";
  return std::make_unique<H265DecoderImpl>();
}

H265DecoderImpl::H265DecoderImpl()
    : decoder_(H265Config(), std::make_unique<H265BitstreamParser>()) {}

H265DecoderImpl::~H265DecoderImpl() = default;

}  // namespace vrtc
