// vrtc::LibvpxInterface: the VP8 encoder's only way to libvpx, so that a test
// can hand the encoder another implementation (to count calls, fail one, or
// drop a frame); vrtc::LibvpxVp8Facade forwards every call to libvpx itself.
// Controls are typed by their argument and accept only the ids the encoder
// uses; any other id answers VPX_CODEC_ERROR without reaching libvpx.
//
//   std::unique_ptr<vrtc::LibvpxInterface> vpx = vrtc::LibvpxInterface::CreateEncoder();
//   vpx->codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
//   vpx->codec_control(&context, VP8E_SET_CPUUSED, -12);
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_INTERFACE_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_INTERFACE_H_

#include <stdint.h>

#include <memory>

#include <vpx/vp8cx.h>
#include <vpx/vpx_codec.h>
#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

namespace vrtc {

// Pure abstract and without data members. Every method is const, mirrors one libvpx call and
// returns libvpx's own error codes, so the encoder treats a replacement exactly as it would treat
// libvpx.
class LibvpxInterface {
 public:
  LibvpxInterface() = default;
  // Virtual, so that deleting through the unique_ptr returned by CreateEncoder runs the
  // implementation's own destructor.
  virtual ~LibvpxInterface() = default;

  // The libvpx-backed implementation.
  static std::unique_ptr<LibvpxInterface> CreateEncoder();

  // img_alloc owns the pixels it allocates and must be paired with img_free; img_wrap instead
  // borrows the caller's buffer and allocates no pixels.
  virtual vpx_image_t* img_alloc(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w,
                                 unsigned int d_h, unsigned int align) const = 0;
  virtual vpx_image_t* img_wrap(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w,
                                unsigned int d_h, unsigned int stride_align,
                                unsigned char* img_data) const = 0;
  virtual void img_free(vpx_image_t* img) const = 0;

  // config_set works on a live context, whereas config_default below only fills a struct and needs
  // no context.
  virtual vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx,
                                               const vpx_codec_enc_cfg_t* cfg) const = 0;
  virtual vpx_codec_err_t codec_enc_config_default(vpx_codec_iface_t* iface,
                                                   vpx_codec_enc_cfg_t* cfg,
                                                   unsigned int usage) const = 0;
  // Each successful init must be paired with codec_destroy; init_multi sets up num_enc contexts at
  // once, one for each simulcast stream.
  virtual vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                         const vpx_codec_enc_cfg_t* cfg,
                                         vpx_codec_flags_t flags) const = 0;
  virtual vpx_codec_err_t codec_enc_init_multi(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                               vpx_codec_enc_cfg_t* cfg, int num_enc,
                                               vpx_codec_flags_t flags,
                                               vpx_rational_t* dsf) const = 0;
  virtual vpx_codec_err_t codec_destroy(vpx_codec_ctx_t* ctx) const = 0;

  // Six control overloads, chosen by the C++ type of param. Each one accepts only its own set of
  // ids and returns VPX_CODEC_ERROR for every other id, so a value of the wrong type fails instead
  // of reaching libvpx with the wrong type.
  virtual vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                        uint32_t param) const = 0;
  // An int literal binds to this overload rather than the uint32_t one, so an unsigned setting
  // passed as a plain int is refused.
  virtual vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                        int param) const = 0;
  // Output parameter: libvpx writes the queried value through param, which must point to writable
  // storage.
  virtual vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                        int* param) const = 0;
  // The three struct-pointer overloads take the ROI map, the active map and the scaling mode, one
  // id each.
  virtual vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                        vpx_roi_map* param) const = 0;
  virtual vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                        vpx_active_map* param) const = 0;
  virtual vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                        vpx_scaling_mode* param) const = 0;

  // pts and duration are in the timebase units set in the config; deadline picks the speed mode,
  // such as VPX_DL_REALTIME.
  virtual vpx_codec_err_t codec_encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img,
                                       vpx_codec_pts_t pts, uint64_t duration,
                                       vpx_enc_frame_flags_t flags, uint64_t deadline) const = 0;
  // Drains the packets after each codec_encode; iter must start null and the loop stops when null
  // is returned.
  virtual const vpx_codec_cx_pkt_t* codec_get_cx_data(vpx_codec_ctx_t* ctx,
                                                      vpx_codec_iter_t* iter) const = 0;
};

// The production implementation: each override calls the matching libvpx function directly and
// holds nothing, so separate or shared instances behave the same.
class LibvpxVp8Facade : public LibvpxInterface {
 public:
  LibvpxVp8Facade() = default;
  ~LibvpxVp8Facade() override = default;

  vpx_image_t* img_alloc(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h,
                         unsigned int align) const override;
  vpx_image_t* img_wrap(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h,
                        unsigned int stride_align, unsigned char* img_data) const override;
  void img_free(vpx_image_t* img) const override;
  vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx,
                                       const vpx_codec_enc_cfg_t* cfg) const override;
  vpx_codec_err_t codec_enc_config_default(vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                           unsigned int usage) const override;
  vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                 const vpx_codec_enc_cfg_t* cfg,
                                 vpx_codec_flags_t flags) const override;
  vpx_codec_err_t codec_enc_init_multi(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                       vpx_codec_enc_cfg_t* cfg, int num_enc,
                                       vpx_codec_flags_t flags, vpx_rational_t* dsf) const override;
  vpx_codec_err_t codec_destroy(vpx_codec_ctx_t* ctx) const override;
  // The id filtering happens in these control overrides; a control the encoder starts using needs
  // a case in the overload for its argument type, or it keeps returning VPX_CODEC_ERROR.
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                uint32_t param) const override;
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                int param) const override;
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                int* param) const override;
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                vpx_roi_map* param) const override;
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                vpx_active_map* param) const override;
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id ctrl_id,
                                vpx_scaling_mode* param) const override;
  vpx_codec_err_t codec_encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts,
                               uint64_t duration, vpx_enc_frame_flags_t flags,
                               uint64_t deadline) const override;
  const vpx_codec_cx_pkt_t* codec_get_cx_data(vpx_codec_ctx_t* ctx,
                                              vpx_codec_iter_t* iter) const override;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_INTERFACE_H_
