// A plain libvpx VP8 encode with the settings the system's encoder gives a
// single camera stream, written straight against libvpx: the yardstick for
// the encoder's quality and speed (what the wrapper costs or loses).
//
//   test::DirectLibvpxEncoder direct(1280, 720, /*kbps=*/1500, /*threads=*/3);
//   std::vector<uint8_t> frame = direct.Encode(*i420, pts);
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_TEST_DIRECT_LIBVPX_ENCODER_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_TEST_DIRECT_LIBVPX_ENCODER_H_

#include <stdint.h>
#include <string.h>

#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "api/video/video_frame_buffer.h"

namespace test {

class DirectLibvpxEncoder {
 public:
  DirectLibvpxEncoder(int width, int height, unsigned kbps, unsigned threads, int cpu_speed = -12) {
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = static_cast<unsigned>(width);
    cfg.g_h = static_cast<unsigned>(height);
    cfg.g_timebase = {1, 90000};
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = 0;
    cfg.g_threads = threads;
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = kbps;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    cfg.rc_dropframe_thresh = 30;
    cfg.rc_resize_allowed = 0;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = 3000;
    // Output partitions as the system asks for them (one packet each).
    ok_ = vpx_codec_enc_init(&ctx_, vpx_codec_vp8_cx(), &cfg, VPX_CODEC_USE_OUTPUT_PARTITION) ==
          VPX_CODEC_OK;
    if (!ok_) return;
    vpx_codec_control(&ctx_, VP8E_SET_CPUUSED, cpu_speed);
    vpx_codec_control(&ctx_, VP8E_SET_STATIC_THRESHOLD, 1u);
    vpx_codec_control(&ctx_, VP8E_SET_TOKEN_PARTITIONS, 0);
    vpx_codec_control(&ctx_, VP8E_SET_MAX_INTRA_BITRATE_PCT, 900u);
    vpx_codec_control(&ctx_, VP8E_SET_NOISE_SENSITIVITY, 0u);
    vpx_img_wrap(&image_, VPX_IMG_FMT_I420, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), 1, nullptr);
  }
  ~DirectLibvpxEncoder() {
    if (!ok_) return;
    vpx_codec_destroy(&ctx_);
    // Wrapping without pixel memory still makes libvpx allocate a picture.
    vpx_img_free(&image_);
  }
  DirectLibvpxEncoder(const DirectLibvpxEncoder&) = delete;
  DirectLibvpxEncoder& operator=(const DirectLibvpxEncoder&) = delete;

  bool ok() const { return ok_; }

  // The frame's bytes; empty when libvpx dropped it.
  std::vector<uint8_t> Encode(const vrtc::I420BufferInterface& input, int64_t pts,
                              bool* key = nullptr) {
    image_.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(input.DataY());
    image_.planes[VPX_PLANE_U] = const_cast<uint8_t*>(input.DataU());
    image_.planes[VPX_PLANE_V] = const_cast<uint8_t*>(input.DataV());
    image_.stride[VPX_PLANE_Y] = input.StrideY();
    image_.stride[VPX_PLANE_U] = input.StrideU();
    image_.stride[VPX_PLANE_V] = input.StrideV();
    std::vector<uint8_t> out;
    if (vpx_codec_encode(&ctx_, &image_, pts, 3000, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
      return out;
    }
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx_, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      out.insert(out.end(), data, data + pkt->data.frame.sz);
      if (key) *key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    return out;
  }

 private:
  bool ok_ = false;
  vpx_codec_ctx_t ctx_;
  vpx_image_t image_;
};

}  // namespace test

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_TEST_DIRECT_LIBVPX_ENCODER_H_
