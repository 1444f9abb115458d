// The VP8 QP reader against libvpx's encoder: every frame it writes carries
// the quantiser index the encoder reports for it (VP8E_GET_LAST_QUANTIZER,
// the 0..127 index the header holds; VP8E_GET_LAST_QUANTIZER_64 is the same
// on the 0..63 scale of the encoder's settings).
#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "common_video/vp8/vp8_header_parser.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(Vp8HeaderParserLibvpxTest, QpOfEveryFrameIsTheEncodersQuantiser) {
  constexpr int kWidth = 176, kHeight = 144;
  for (const int bitrate_kbps : {50, 300, 2000}) {
    SCOPED_TRACE(bitrate_kbps);
    vpx_codec_enc_cfg_t config;
    ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0), VPX_CODEC_OK);
    config.g_w = kWidth;
    config.g_h = kHeight;
    config.rc_target_bitrate = bitrate_kbps;
    config.g_timebase = {1, 30};
    config.kf_max_dist = 10;
    config.rc_end_usage = VPX_CBR;
    vpx_codec_ctx_t encoder;
    ASSERT_EQ(vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &config, 0), VPX_CODEC_OK);
    vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, kWidth, kHeight, 1);
    int frames_checked = 0;
    for (int frame = 0; frame < 30; ++frame) {
      // A moving gradient with some texture, so the quantiser varies.
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            image->planes[plane][y * image->stride[plane] + x] =
                static_cast<uint8_t>((x * 3 + y * 5 + frame * 7 + ((x ^ y) & 31) * plane) & 0xFF);
          }
        }
      }
      ASSERT_EQ(vpx_codec_encode(&encoder, image, frame, 1, 0, VPX_DL_REALTIME), VPX_CODEC_OK);
      int quantizer = -1;
      ASSERT_EQ(vpx_codec_control(&encoder, VP8E_GET_LAST_QUANTIZER, &quantizer), VPX_CODEC_OK);
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        int qp = -1;
        ASSERT_TRUE(vp8::GetQp(static_cast<const uint8_t*>(packet->data.frame.buf),
                               packet->data.frame.sz, &qp))
            << "frame " << frame;
        EXPECT_EQ(qp, quantizer) << "frame " << frame;
        ++frames_checked;
      }
    }
    EXPECT_EQ(frames_checked, 30);
    vpx_img_free(image);
    vpx_codec_destroy(&encoder);
  }
}

}  // namespace
}  // namespace vrtc
