/*
 * Forwards each LibvpxInterface call to the libvpx function of the same role, adding nothing
 * except argument checks on the control calls. CreateEncoder hands out this forwarding
 * implementation as the interface type, so the encoder holds only the interface and a test can put
 * its own in its place. The facade has no fields and every method is const, so one instance can
 * serve any number of codec contexts. The order of calls is the one libvpx itself needs: default
 * config, init, controls, encode, drain packets, destroy.
 */
#include "modules/video_coding/codecs/vp8/libvpx_interface.h"

namespace vrtc {

// Returns a new facade on each call, owned by the caller; the facade has no state, so instances
// share nothing.
std::unique_ptr<LibvpxInterface> LibvpxInterface::CreateEncoder() {
  return std::make_unique<LibvpxVp8Facade>();
}

vpx_image_t* LibvpxVp8Facade::img_alloc(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w,
                                        unsigned int d_h, unsigned int align) const {
  // With img null, libvpx allocates the descriptor as well; the result is null on failure, and
  // memory obtained here is given back through img_free.
  return ::vpx_img_alloc(img, fmt, d_w, d_h, align);
}

vpx_image_t* LibvpxVp8Facade::img_wrap(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w,
                                       unsigned int d_h, unsigned int stride_align,
                                       unsigned char* img_data) const {
  // No pixels are copied: the returned image points into img_data, so that buffer must outlive
  // every use of the image.
  return ::vpx_img_wrap(img, fmt, d_w, d_h, stride_align, img_data);
}

void LibvpxVp8Facade::img_free(vpx_image_t* img) const { ::vpx_img_free(img); }

vpx_codec_err_t LibvpxVp8Facade::codec_enc_config_set(vpx_codec_ctx_t* ctx,
                                                      const vpx_codec_enc_cfg_t* cfg) const {
  // Applies a changed configuration, such as a new bitrate, to a context that is already
  // initialized, without re-creating the encoder.
  return ::vpx_codec_enc_config_set(ctx, cfg);
}

vpx_codec_err_t LibvpxVp8Facade::codec_enc_config_default(vpx_codec_iface_t* iface,
                                                          vpx_codec_enc_cfg_t* cfg,
                                                          unsigned int usage) const {
  // Fills cfg with libvpx's defaults for iface; callers then overwrite the fields they need before
  // init.
  return ::vpx_codec_enc_config_default(iface, cfg, usage);
}

vpx_codec_err_t LibvpxVp8Facade::codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                                const vpx_codec_enc_cfg_t* cfg,
                                                vpx_codec_flags_t flags) const {
  // The _ver form with VPX_ENCODER_ABI_VERSION is what libvpx's vpx_codec_enc_init macro expands
  // to, which lets libvpx reject a header and library that do not match.
  return ::vpx_codec_enc_init_ver(ctx, iface, cfg, flags, VPX_ENCODER_ABI_VERSION);
}

vpx_codec_err_t LibvpxVp8Facade::codec_enc_init_multi(vpx_codec_ctx_t* ctx,
                                                      vpx_codec_iface_t* iface,
                                                      vpx_codec_enc_cfg_t* cfg, int num_enc,
                                                      vpx_codec_flags_t flags,
                                                      vpx_rational_t* dsf) const {
  // ctx, cfg and dsf are arrays of num_enc entries, one per simulcast stream, with dsf holding
  // each stream's downscaling factor; the same ABI version is passed as for single-stream init.
  return ::vpx_codec_enc_init_multi_ver(ctx, iface, cfg, num_enc, flags, dsf,
                                        VPX_ENCODER_ABI_VERSION);
}

vpx_codec_err_t LibvpxVp8Facade::codec_destroy(vpx_codec_ctx_t* ctx) const {
  // Frees libvpx's internal state for ctx but not the ctx struct itself; this is needed once per
  // successful init.
  return ::vpx_codec_destroy(ctx);
}

// vpx_codec_control checks the argument type of each id at compile time, so
// every id is spelled out with its own call.
vpx_codec_err_t LibvpxVp8Facade::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                               uint32_t param) const {
  // Unsigned settings. A plain int argument selects the int overload instead, where these ids fall
  // to its default and get VPX_CODEC_ERROR, so callers must pass a uint32_t (for example 5u) to
  // reach this switch.
  switch (ctrl_id) {
    case VP8E_SET_ENABLEAUTOALTREF:
      return vpx_codec_control(ctx, VP8E_SET_ENABLEAUTOALTREF, param);
    case VP8E_SET_NOISE_SENSITIVITY:
      return vpx_codec_control(ctx, VP8E_SET_NOISE_SENSITIVITY, param);
    case VP8E_SET_SHARPNESS:
      return vpx_codec_control(ctx, VP8E_SET_SHARPNESS, param);
    case VP8E_SET_STATIC_THRESHOLD:
      return vpx_codec_control(ctx, VP8E_SET_STATIC_THRESHOLD, param);
    case VP8E_SET_ARNR_MAXFRAMES:
      return vpx_codec_control(ctx, VP8E_SET_ARNR_MAXFRAMES, param);
    case VP8E_SET_ARNR_STRENGTH:
      return vpx_codec_control(ctx, VP8E_SET_ARNR_STRENGTH, param);
    case VP8E_SET_CQ_LEVEL:
      return vpx_codec_control(ctx, VP8E_SET_CQ_LEVEL, param);
    case VP8E_SET_MAX_INTRA_BITRATE_PCT:
      return vpx_codec_control(ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, param);
    case VP8E_SET_SCREEN_CONTENT_MODE:
      return vpx_codec_control(ctx, VP8E_SET_SCREEN_CONTENT_MODE, param);
    case VP8E_SET_GF_CBR_BOOST_PCT:
      return vpx_codec_control(ctx, VP8E_SET_GF_CBR_BOOST_PCT, param);
    // Answered without calling libvpx, so a caller can tell an unsupported control
    // (VPX_CODEC_UNSUP_FEATURE) from an id this overload does not take (VPX_CODEC_ERROR).
    case VP8E_SET_ARNR_TYPE:
      return VPX_CODEC_UNSUP_FEATURE;  // gone from libvpx
    default:
      return VPX_CODEC_ERROR;
  }
}

vpx_codec_err_t LibvpxVp8Facade::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                               int param) const {
  // Signed settings: CPUUSED takes negative speeds such as -12, and the frame flags and temporal
  // layer id are set per frame through this overload.
  switch (ctrl_id) {
    case VP8E_SET_CPUUSED:
      return vpx_codec_control(ctx, VP8E_SET_CPUUSED, param);
    case VP8E_SET_TOKEN_PARTITIONS:
      return vpx_codec_control(ctx, VP8E_SET_TOKEN_PARTITIONS, param);
    case VP8E_SET_TUNING:
      return vpx_codec_control(ctx, VP8E_SET_TUNING, param);
    case VP8E_SET_FRAME_FLAGS:
      return vpx_codec_control(ctx, VP8E_SET_FRAME_FLAGS, param);
    case VP8E_SET_TEMPORAL_LAYER_ID:
      return vpx_codec_control(ctx, VP8E_SET_TEMPORAL_LAYER_ID, param);
    default:
      return VPX_CODEC_ERROR;
  }
}

vpx_codec_err_t LibvpxVp8Facade::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                               int* param) const {
  // Getters: libvpx writes the last frame's quantizer into *param, on its internal scale, or on
  // the 0..63 scale for the _64 id.
  switch (ctrl_id) {
    case VP8E_GET_LAST_QUANTIZER:
      return vpx_codec_control(ctx, VP8E_GET_LAST_QUANTIZER, param);
    case VP8E_GET_LAST_QUANTIZER_64:
      return vpx_codec_control(ctx, VP8E_GET_LAST_QUANTIZER_64, param);
    default:
      return VPX_CODEC_ERROR;
  }
}

vpx_codec_err_t LibvpxVp8Facade::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                               vpx_roi_map* param) const {
  // Each pointer type maps to exactly one id, and any other id is rejected before libvpx sees the
  // pointer; the two overloads below follow the same pattern.
  if (ctrl_id != VP8E_SET_ROI_MAP) return VPX_CODEC_ERROR;
  return vpx_codec_control(ctx, VP8E_SET_ROI_MAP, param);
}

vpx_codec_err_t LibvpxVp8Facade::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                               vpx_active_map* param) const {
  if (ctrl_id != VP8E_SET_ACTIVEMAP) return VPX_CODEC_ERROR;
  return vpx_codec_control(ctx, VP8E_SET_ACTIVEMAP, param);
}

vpx_codec_err_t LibvpxVp8Facade::codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                               vpx_scaling_mode* param) const {
  if (ctrl_id != VP8E_SET_SCALEMODE) return VPX_CODEC_ERROR;
  return vpx_codec_control(ctx, VP8E_SET_SCALEMODE, param);
}

vpx_codec_err_t LibvpxVp8Facade::codec_encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img,
                                              vpx_codec_pts_t pts, uint64_t duration,
                                              vpx_enc_frame_flags_t flags,
                                              uint64_t deadline) const {
  // A null img asks libvpx to flush; either way, the packets come out only through
  // codec_get_cx_data afterwards.
  return ::vpx_codec_encode(ctx, img, pts, duration, flags, deadline);
}

const vpx_codec_cx_pkt_t* LibvpxVp8Facade::codec_get_cx_data(vpx_codec_ctx_t* ctx,
                                                             vpx_codec_iter_t* iter) const {
  // Start with *iter null and call until null is returned; libvpx advances iter, and each packet
  // stays valid only until the next encode on ctx.
  return ::vpx_codec_get_cx_data(ctx, iter);
}

}  // namespace vrtc
