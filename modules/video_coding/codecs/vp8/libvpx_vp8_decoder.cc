/*
 * Decodes VP8 frames into I420 buffers by feeding each encoded image to a single libvpx context,
 * copying the resulting picture into a pooled buffer and handing it to the registered callback. A
 * callback must be registered and InitDecode must succeed before Decode does any work; Release
 * tears the context down and is called again by InitDecode and by the destructor. Decode refuses
 * key frames that declare oversized pictures and drops everything after init until a complete key
 * frame. It also counts frames since a loss so it can return an error that makes the caller ask
 * for a key frame. When the postproc trial is on, each frame's deblocking is set from the previous
 * frame's size and a time-smoothed QP.
 */
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include <vpx/vp8.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "absl/strings/match.h"
#include "api/transport/field_trial_based_config.h"
#include "libyuv/planar_functions.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// A single trial carries both the switch (a group that starts with "Enabled") and, optionally, the
// deblocking parameters.
constexpr char kPostProcTrial[] = "VRTC-VP8-Postproc-Config-Arm";
// Deblocking helps small pictures; large ones only get MFQE.
constexpr uint32_t kMaxPostProcPixels = 320 * 240;

std::string LookupTrial(const VrtcKeyValueConfig* config, const char* key) {
  // With no config given, the process-wide field trials are read.
  return config != nullptr ? config->Lookup(key) : FieldTrialBasedConfig().Lookup(key);
}

// Expects a group such as "Enabled-8,40,80" (max_level, min_qp, degrade_qp); a plain "Enabled", or
// any malformed or out-of-range triple, leaves params as they were.
void ParseDeblockParams(const std::string& group, LibvpxVp8Decoder::DeblockParams* params) {
  if (group.empty()) return;
  LibvpxVp8Decoder::DeblockParams parsed;
  if (sscanf(group.c_str(), "Enabled-%d,%d,%d", &parsed.max_level, &parsed.min_qp,
             &parsed.degrade_qp) != 3) {
    return;
  }
  // Keeps the level within 0..16 and degrade_qp above min_qp, which also keeps the divisor in
  // ComputePostProc above zero.
  if (parsed.max_level < 0 || parsed.max_level > 16) return;
  if (parsed.min_qp < 0 || parsed.degrade_qp <= parsed.min_qp) return;
  *params = parsed;
}

// A key frame names its picture size in 14-bit fields, so ten bytes may ask
// for 16383x16383: libvpx would allocate and decode (and the pool copy) a
// picture of that size. Key frames beyond the largest size the system sends
// are refused before libvpx sees them.
bool DeclaresOversizedPicture(const uint8_t* data, size_t size) {
  // Fewer than ten bytes cannot hold the size fields, so such input goes on to libvpx to judge.
  if (data == nullptr || size < 10) return false;
  // In the VP8 frame tag a clear bit 0 marks a key frame; only key frames carry the start code and
  // the size fields checked next.
  const bool key_frame = (data[0] & 0x01) == 0;
  if (!key_frame || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return false;
  // The top two bits of each 16-bit field give the upscaling mode and are masked off; for example,
  // the bytes 0x00,0x0F give a width of 3840.
  const uint32_t width = (data[6] | (data[7] << 8)) & 0x3fff;
  const uint32_t height = (data[8] | (data[9] << 8)) & 0x3fff;
  // Only the area is bounded, so a narrow, tall picture passes as long as its product fits.
  return uint64_t{width} * height > LibvpxVp8Decoder::kMaxPicturePixels;
}

}  // namespace

std::unique_ptr<VideoDecoder> CreateLibvpxVp8Decoder(const VrtcKeyValueConfig* key_value_config,
                                                     Clock* clock) {
  // The clock must be valid when the postproc trial is on, because the QP smoother reads it at
  // construction.
  return std::make_unique<LibvpxVp8Decoder>(key_value_config, clock);
}

LibvpxVp8Decoder::QpSmoother::QpSmoother(Clock* clock)
    : clock_(clock), last_sample_ms_(clock->NowMs()), smoother_(kAlpha) {}

void LibvpxVp8Decoder::QpSmoother::Add(float sample) {
  const int64_t now_ms = clock_->NowMs();
  // Passes the milliseconds since the previous sample along with the sample, so the filter can
  // weigh samples by elapsed time rather than by count.
  smoother_.Apply(static_cast<float>(now_ms - last_sample_ms_), sample);
  last_sample_ms_ = now_ms;
}

LibvpxVp8Decoder::PostProcSettings LibvpxVp8Decoder::ComputePostProc(const DeblockParams& params,
                                                                     uint32_t last_width,
                                                                     uint32_t last_height,
                                                                     float smoothed_qp) {
  PostProcSettings settings;
  // MFQE is always on under postproc; deblocking is added only for small pictures with a high
  // enough QP.
  settings.flags = VP8_MFQE;
  const uint64_t pixels = uint64_t{last_width} * last_height;
  // The pixel count is 0 before any frame is decoded, so the first frame gets MFQE only.
  if (pixels >= 1 && pixels <= kMaxPostProcPixels) {
    // A negative average is clamped to 0, and the float is truncated, so 40.9 counts as 40.
    const int qp = smoothed_qp < 0 ? 0 : static_cast<int>(smoothed_qp);
    if (qp > params.min_qp) {
      int level = params.max_level;
      if (qp < params.degrade_qp) {
        // Linear ramp from min_qp to degrade_qp: with max_level 8, min_qp 40, degrade_qp 80 and qp
        // 60, the level is 8*20/40 = 4; at qp 80 or above it stays at 8.
        level = params.max_level * (qp - params.min_qp) / (params.degrade_qp - params.min_qp);
      }
      settings.flags |= VP8_DEBLOCK | VP8_DEMACROBLOCK;
      // Never below 1 once deblocking is on: qp 41 in that example gives 8*1/40 = 0, which is
      // raised to 1.
      settings.deblocking_level = std::max(level, 1);
    }
  }
  return settings;
}

LibvpxVp8Decoder::LibvpxVp8Decoder(const VrtcKeyValueConfig* key_value_config, Clock* clock)
    : clock_(clock),
      use_postproc_(absl::StartsWith(LookupTrial(key_value_config, kPostProcTrial), "Enabled")),
      buffer_pool_(std::make_unique<I420BufferPool>(false, kMaxPendingFrames)) {
  if (use_postproc_) {
    // The smoother and the parsed params exist only under postproc, and Decode reaches
    // qp_smoother_ only in that case.
    qp_smoother_ = std::make_unique<QpSmoother>(clock_);
    ParseDeblockParams(LookupTrial(key_value_config, kPostProcTrial), &deblock_params_);
  }
}

LibvpxVp8Decoder::~LibvpxVp8Decoder() {
  // decoder_ is non-null only after a successful init, because InitDecode deletes it on failure,
  // so forcing inited_ here never destroys an uninitialized context.
  inited_ = true;  // so that Release destroys the context
  Release();
}

int32_t LibvpxVp8Decoder::InitDecode(const VideoCodec*, int32_t) {
  // Re-init always starts from a fresh context; if Release reports a negative code, that code is
  // returned and no context is created.
  const int32_t released = Release();
  if (released < 0) return released;
  // decoder_ is always null after Release, so a new context is allocated each time and zeroed
  // before libvpx fills it.
  if (decoder_ == nullptr) {
    decoder_ = new vpx_codec_ctx_t;
    memset(decoder_, 0, sizeof(*decoder_));
  }
  vpx_codec_dec_cfg_t config;
  config.threads = 1;
  config.h = config.w = 0;  // taken from the stream
  // Postproc is requested here, at creation, and then tuned per frame in Decode.
  const vpx_codec_flags_t flags = use_postproc_ ? VPX_CODEC_USE_POSTPROC : 0;
  if (vpx_codec_dec_init(decoder_, vpx_codec_vp8_dx(), &config, flags) != VPX_CODEC_OK) {
    delete decoder_;
    decoder_ = nullptr;
    // The context is gone after a failed init, so inited_ stays false and Decode answers
    // UNINITIALIZED.
    return VRTC_VIDEO_CODEC_MEMORY;
  }
  // -1 means no loss since the last complete key frame; key_frame_required_ makes Decode drop
  // everything until such a frame arrives.
  propagation_cnt_ = -1;
  inited_ = true;
  key_frame_required_ = true;
  return VRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Decoder::FailDecode() {
  // Start counting again from the failure, not from the earlier loss.
  if (propagation_cnt_ > 0) propagation_cnt_ = 0;
  return VRTC_VIDEO_CODEC_ERROR;
}

int32_t LibvpxVp8Decoder::Decode(const EncodedImage& input_image, bool missing_frames, int64_t) {
  // Checked on every call because Release clears inited_ and the callback can be set to null.
  if (!inited_ || decode_complete_callback_ == nullptr) return VRTC_VIDEO_CODEC_UNINITIALIZED;
  // Null data with a nonzero size is a caller error; a loss count already running restarts from 0,
  // as it does in FailDecode.
  if (input_image.data() == nullptr && input_image.size() > 0) {
    if (propagation_cnt_ > 0) propagation_cnt_ = 0;
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Checked before any libvpx call, so an oversized declaration never makes libvpx allocate, and
  // before the key-frame gate.
  if (DeclaresOversizedPicture(input_image.data(), input_image.size())) {
    RTC_LOG(LS_WARNING) << "VP8: key frame declares a picture above " << kMaxPicturePixels
                        << " pixels; refused";
    return FailDecode();
  }

  if (use_postproc_) {
    // The settings come from the previous picture's size and the QP average so far, since this
    // frame's size and QP are known only after it is decoded.
    const PostProcSettings settings = ComputePostProc(deblock_params_, last_frame_width_,
                                                      last_frame_height_, qp_smoother_->GetAvg());
    vp8_postproc_cfg_t ppcfg;
    ppcfg.post_proc_flag = settings.flags;
    ppcfg.deblocking_level = settings.deblocking_level;
    ppcfg.noise_level = 0;
    vpx_codec_control(decoder_, VP8_SET_POSTPROC, &ppcfg);
  }

  const bool complete_key_frame =
      input_image._frameType == VideoFrameType::kVideoFrameKey && input_image._completeFrame;
  if (key_frame_required_) {
    // Deltas and partial key frames are refused here without touching the loss count.
    if (!complete_key_frame) return VRTC_VIDEO_CODEC_ERROR;
    key_frame_required_ = false;
  }

  // Trace: after a complete key frame the count is -1; an incomplete frame or a reported gap sets
  // it to 0, and that same frame raises it to 1; each later delta adds 1, clean or not, until the
  // next complete key frame or the limit check below.
  if (complete_key_frame) {
    propagation_cnt_ = -1;
  } else {
    if ((!input_image._completeFrame || missing_frames) && propagation_cnt_ == -1) {
      propagation_cnt_ = 0;
    }
    if (propagation_cnt_ >= 0) ++propagation_cnt_;
  }

  vpx_codec_iter_t iter = nullptr;
  if (missing_frames) {
    // Lets libvpx know frames are missing so it conceals over them.
    if (vpx_codec_decode(decoder_, nullptr, 0, nullptr, VPX_DL_REALTIME) != VPX_CODEC_OK) {
      return FailDecode();
    }
    // Drains any concealed picture so that the real frame's output is the one read below; iter is
    // reset so that this read starts from the beginning.
    vpx_codec_get_frame(decoder_, &iter);
    iter = nullptr;
  }

  // An empty image is handed to libvpx as null data, the same form used for the loss signal above.
  const uint8_t* buffer = input_image.size() == 0 ? nullptr : input_image.data();
  if (vpx_codec_decode(decoder_, buffer, static_cast<unsigned int>(input_image.size()), nullptr,
                       VPX_DL_REALTIME) != VPX_CODEC_OK) {
    return FailDecode();
  }

  vpx_image_t* img = vpx_codec_get_frame(decoder_, &iter);
  // Read even when no picture came out; the value goes to the smoother and to the callback.
  int qp = 0;
  vpx_codec_control(decoder_, VPXD_GET_LAST_QUANTIZER, &qp);
  // No picture is not a failure, so the loss count is left as it is.
  if (img == nullptr) return VRTC_VIDEO_CODEC_NO_OUTPUT;

  if (qp_smoother_) {
    // A size change restarts the average, so QP from the old resolution does not steer deblocking
    // at the new one.
    if (last_frame_width_ != img->d_w || last_frame_height_ != img->d_h) qp_smoother_->Reset();
    qp_smoother_->Add(static_cast<float>(qp));
  }
  last_frame_width_ = img->d_w;
  last_frame_height_ = img->d_h;

  // CreateBuffer can return null, which is counted below as too many pending frames; the picture
  // is then dropped with NO_OUTPUT.
  rtc::scoped_refptr<I420Buffer> out =
      buffer_pool_->CreateBuffer(static_cast<int>(img->d_w), static_cast<int>(img->d_h));
  if (!out) {
    if (MetricsHistogram* histogram =
            GetEnumerationHistogram("VRTC.Video.LibvpxVp8Decoder.TooManyPendingFrames", 2)) {
      histogram->Add(1);
    }
    return VRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  // libvpx's planes may be padded and are reused by the next decode, so the picture is copied at
  // its visible size into the pooled buffer.
  libyuv::I420Copy(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                   img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V],
                   out->MutableDataY(), out->StrideY(), out->MutableDataU(), out->StrideU(),
                   out->MutableDataV(), out->StrideV(), static_cast<int>(img->d_w),
                   static_cast<int>(img->d_h));
  VideoFrame decoded = VideoFrame::Builder()
                           .set_video_frame_buffer(out)
                           .set_timestamp_rtp(input_image.Timestamp())
                           .set_color_space(input_image.ColorSpaceInfo())
                           .Build();
  // QP is narrowed to uint8_t; VP8 quantizers lie in 0..127.
  decode_complete_callback_->Decoded(decoded, absl::nullopt, static_cast<uint8_t>(qp));

  // The frame has already been delivered; the error only signals that corruption may have spread,
  // and resetting to 0 keeps counting, so another error follows after the same number of frames
  // unless a key frame arrives.
  if (propagation_cnt_ >= kMaxPropagationFrames) {
    // Errors may have spread too long; the caller asks for a key frame.
    propagation_cnt_ = 0;
    return VRTC_VIDEO_CODEC_ERROR;
  }
  return VRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  // The callback is stored but not owned; a null callback makes Decode answer UNINITIALIZED.
  decode_complete_callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Decoder::Release() {
  int32_t result = VRTC_VIDEO_CODEC_OK;
  if (decoder_ != nullptr) {
    // libvpx is torn down only for an initialized context; a failed destroy still frees the
    // context and reports MEMORY.
    if (inited_ && vpx_codec_destroy(decoder_) != VPX_CODEC_OK) result = VRTC_VIDEO_CODEC_MEMORY;
    delete decoder_;
    decoder_ = nullptr;
  }
  // Each Release starts a fresh pool for the next session.
  buffer_pool_ = std::make_unique<I420BufferPool>(false, kMaxPendingFrames);
  // Decode is refused until the next InitDecode.
  inited_ = false;
  return result;
}

const char* LibvpxVp8Decoder::ImplementationName() const { return "libvpx"; }

}  // namespace vrtc
