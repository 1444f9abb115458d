/*
 * Encodes a synthetic moving picture with libvpx in process and returns each output frame with its
 * bytes, key flag and temporal layer facts, and WriteIvf stores such frames in an IVF file. For
 * VP8 with two or three layers, a fixed layer pattern picks each frame's layer, and with three
 * layers, per-frame reference flags make frames 1 and 2 of each period of four refer to layer 0
 * only. The layer id, TL0 index and sync flag are derived from that pattern, not read back from
 * the encoder.
 */
#include "modules/video_coding/test/vpx_test_encoder.h"

#include <cstdio>
#include <cstring>

#include "vpx/vp8cx.h"
#include "vpx/vpx_encoder.h"

namespace test {

namespace {

// A moving gradient with a drifting square: enough motion that every frame
// codes something.
void FillPicture(vpx_image_t* image, int index) {
  // For small indexes the bright square spans x from 3*index to 3*index+39 and drifts right 3 px
  // and up 1 px per frame; at index 10 it covers x 30..69 and rows 0..29 and 230..239.
  for (unsigned y = 0; y < image->d_h; ++y) {
    uint8_t* row = image->planes[0] + y * image->stride[0];
    for (unsigned x = 0; x < image->d_w; ++x) {
      const bool square = (x - 3 * index) % 320 < 40 && (y + index) % 240 < 40;
      // Outside the square, luma is a diagonal gradient (x+y+2*index) mod 256 that shifts every
      // frame.
      row[x] = square ? 235 : static_cast<uint8_t>((x + y + 2 * index) & 0xFF);
    }
  }
  for (int plane = 1; plane < 3; ++plane) {
    // I420 chroma planes are half size rounded up; values stay within 96..159.
    for (unsigned y = 0; y < (image->d_h + 1) / 2; ++y) {
      uint8_t* row = image->planes[plane] + y * image->stride[plane];
      for (unsigned x = 0; x < (image->d_w + 1) / 2; ++x)
        row[x] = static_cast<uint8_t>(128 + ((x * plane + index) & 0x3F) - 32);
    }
  }
}

// Little-endian writers for the IVF headers.
void PutLe16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Returns an empty vector if configuration or encoder setup fails; if an encode call fails midway,
// the frames produced so far are returned.
std::vector<VpxFrame> EncodeVpxClip(vrtc::VideoCodecType codec, int temporal_layers, int frames,
                                    int width, int height) {
  std::vector<VpxFrame> out;
  const bool vp8 = codec == vrtc::kVideoCodecVP8;
  vpx_codec_iface_t* iface = vp8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(iface, &cfg, 0) != VPX_CODEC_OK) return out;
  cfg.g_w = width;
  cfg.g_h = height;
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 30;
  cfg.rc_target_bitrate = 600;
  // No lookahead, so each encode call yields its own frame at once and `layer` still matches the
  // packets read after that call.
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  // Automatic key frames are off, so the forced ones every key_interval frames are the only key
  // frames.
  cfg.kf_mode = VPX_KF_DISABLED;
  // 60 is a multiple of both periods (4 and 2), so i % 60 == 0 also means frame i is the first of
  // its period.
  const int key_interval = 60;
  cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  // VP9 is always encoded with a single layer.
  const int layers = vp8 ? temporal_layers : 1;
  // Layer pattern of three layers: 0 2 1 2; of two: 0 1.
  int pattern[4] = {0, 0, 0, 0};
  int periodicity = 1;
  if (layers == 3) {
    periodicity = 4;
    const int three[4] = {0, 2, 1, 2};
    std::memcpy(pattern, three, sizeof(three));
    cfg.ts_number_layers = 3;
    // Target rates are cumulative kbps up to each layer; decimators 4, 2 and 1 at 30 fps give
    // layer 0 at 7.5 fps, layers 0-1 at 15 fps and all three at 30 fps.
    cfg.ts_target_bitrate[0] = 240;
    cfg.ts_target_bitrate[1] = 360;
    cfg.ts_target_bitrate[2] = 600;
    cfg.ts_rate_decimator[0] = 4;
    cfg.ts_rate_decimator[1] = 2;
    cfg.ts_rate_decimator[2] = 1;
  } else if (layers == 2) {
    periodicity = 2;
    pattern[1] = 1;
    cfg.ts_number_layers = 2;
    cfg.ts_target_bitrate[0] = 360;
    cfg.ts_target_bitrate[1] = 600;
    cfg.ts_rate_decimator[0] = 2;
    cfg.ts_rate_decimator[1] = 1;
  }
  // With one layer the temporal fields keep their defaults and every frame reads pattern[0], which
  // is 0.
  if (layers > 1) {
    cfg.ts_periodicity = periodicity;
    for (int i = 0; i < periodicity; ++i) cfg.ts_layer_id[i] = pattern[i];
  }

  vpx_codec_ctx_t encoder;
  if (vpx_codec_enc_init(&encoder, iface, &cfg, 0) != VPX_CODEC_OK) return out;
  vpx_codec_control(&encoder, VP8E_SET_CPUUSED, vp8 ? -8 : 8);
  vpx_image_t image;
  vpx_img_alloc(&image, VPX_IMG_FMT_I420, width, height, 1);

  // Counts layer-0 frames after the first one and wraps at 256 as uint8_t.
  uint8_t tl0 = 0;
  bool seen_base = false;
  for (int i = 0; i < frames; ++i) {
    FillPicture(&image, i);
    // For example, with three layers frame 6 gives 6 % 4 = 2 and so layer 1.
    const int layer = pattern[i % periodicity];
    vpx_enc_frame_flags_t flags = 0;
    if (vp8 && layers == 3) {
      // Per period of four: T0 refers to and updates the last frame; the
      // T2 and T1 frames after it refer to T0 only (switch-up points) and
      // update the alt-ref and golden frames; the last T2 refers to all
      // three and updates nothing a lower layer reads.
      switch (i % 4) {
        case 0:
          flags = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_GF |
                  VP8_EFLAG_NO_UPD_ARF;
          break;
        case 1:
          flags = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST |
                  VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ENTROPY;
          break;
        case 2:
          flags = VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_LAST |
                  VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_UPD_ENTROPY;
          break;
        default:
          flags = VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF |
                  VP8_EFLAG_NO_UPD_ENTROPY;
          break;
      }
      // Passes the layer to the encoder so that its per-layer rate control matches the flags
      // above.
      vpx_codec_control(&encoder, VP8E_SET_TEMPORAL_LAYER_ID, layer);
    }
    // Key frames only at the start of a period, so they sit on layer 0.
    if (i % key_interval == 0) flags |= VPX_EFLAG_FORCE_KF;
    // The presentation time is the frame index with a duration of one tick of the 1/30 s timebase.
    if (vpx_codec_encode(&encoder, &image, i, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) break;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iter)) {
      // Statistics and other non-frame packets are skipped.
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      VpxFrame frame;
      const uint8_t* data = static_cast<const uint8_t*>(packet->data.frame.buf);
      frame.bytes.assign(data, data + packet->data.frame.sz);
      frame.key = packet->data.frame.flags & VPX_FRAME_IS_KEY;
      frame.temporal_id = static_cast<uint8_t>(layers > 1 ? layer : 0);
      // With three layers, frames 0..5 are on layers 0,2,1,2,0,2 and get tl0_pic_idx 0,0,0,0,1,1;
      // the first base frame does not advance the count.
      if (frame.temporal_id == 0 && seen_base) ++tl0;
      if (frame.temporal_id == 0) seen_base = true;
      frame.tl0_pic_idx = tl0;
      // Marks the frames at positions 1 and 2 of each period, which the flags limit to referencing
      // the last frame, written only by layer 0.
      frame.layer_sync = layers == 3 && (i % 4 == 1 || i % 4 == 2);
      out.push_back(std::move(frame));
    }
  }
  vpx_img_free(&image);
  vpx_codec_destroy(&encoder);
  return out;
}

// Writes a 32-byte file header, then a 12-byte header and the payload for each frame. It returns
// false if the file cannot be opened, a write falls short, or closing fails, and a partly written
// file is left in place.
bool WriteIvf(const std::vector<VpxFrame>& frames, const std::string& path,
              vrtc::VideoCodecType codec, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  uint8_t header[32] = {'D', 'K', 'I', 'F'};
  PutLe16(header + 4, 0);
  // Version 0, header length 32.
  PutLe16(header + 6, 32);
  std::memcpy(header + 8, codec == vrtc::kVideoCodecVP8 ? "VP80" : "VP90", 4);
  // Width and height are truncated to 16 bits.
  PutLe16(header + 12, static_cast<uint16_t>(width));
  PutLe16(header + 14, static_cast<uint16_t>(height));
  // Frame rate 30 over scale 1, matching the encoder's 1/30 s timebase.
  PutLe32(header + 16, 30);
  PutLe32(header + 20, 1);
  PutLe32(header + 24, static_cast<uint32_t>(frames.size()));
  bool ok = std::fwrite(header, 1, 32, file) == 32;
  for (size_t i = 0; i < frames.size() && ok; ++i) {
    uint8_t frame_header[12];
    PutLe32(frame_header, static_cast<uint32_t>(frames[i].bytes.size()));
    PutLe32(frame_header + 4, static_cast<uint32_t>(i));
    PutLe32(frame_header + 8, 0);
    ok = std::fwrite(frame_header, 1, 12, file) == 12 &&
         std::fwrite(frames[i].bytes.data(), 1, frames[i].bytes.size(), file) ==
             frames[i].bytes.size();
  }
  // The file is closed even after a failed write, and then false is returned.
  return std::fclose(file) == 0 && ok;
}

}  // namespace test
