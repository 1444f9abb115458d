// Helpers of the VP8 codec tests: codec settings, synthetic and ffmpeg-made
// input frames, a sink that keeps every encoded image, a recording libvpx
// facade that can also make libvpx's output vanish (a drop on overshoot), a
// scripted frame-buffer controller, and an IVF writer.
//
//   test::RecordingLibvpx* vpx;
//   auto encoder = test::MakeEncoder(&vpx);
//   vrtc::VideoCodec codec = test::Vp8Codec(1280, 720, {{320, 180}, {640, 360}, {1280, 720}});
//   test::EncodedSink sink;
//   encoder->RegisterEncodeCompleteCallback(&sink);
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_TEST_VP8_TEST_HELPERS_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_TEST_VP8_TEST_HELPERS_H_

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/transport/vrtc_key_value_config.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/vp8_frame_buffer_controller_factory.h"
#include "modules/video_coding/codecs/vp8/libvpx_interface.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace test {

// Key-value config backed by a map. An unknown key looks up the same as a key set to an empty
// value.
class MapConfig : public vrtc::VrtcKeyValueConfig {
 public:
  MapConfig() = default;
  // A config holding one key, for tests that switch on a single setting.
  MapConfig(const std::string& key, const std::string& value) { values_[key] = value; }
  std::string Lookup(absl::string_view key) const override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? "" : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

struct StreamSize {
  int width;
  int height;
};

// Realtime VP8 at 30 fps; `streams` lowest first (none: one stream without
// simulcast entries). Stream bitrates scale with the area.
inline vrtc::VideoCodec Vp8Codec(int width, int height, std::vector<StreamSize> streams = {},
                                 int temporal_layers = 1, unsigned int start_kbps = 1500) {
  vrtc::VideoCodec codec;
  codec.codecType = vrtc::kVideoCodecVP8;
  codec.width = static_cast<unsigned short>(width);
  codec.height = static_cast<unsigned short>(height);
  codec.startBitrate = start_kbps;
  codec.maxBitrate = 0;
  codec.minBitrate = 30;
  codec.maxFramerate = 30;
  codec.active = true;
  codec.qpMax = 56;
  codec.mode = vrtc::VideoCodecMode::kRealtimeVideo;
  codec.legacy_conference_mode = false;
  vrtc::VideoCodecVP8* vp8 = codec.VP8();
  vp8->complexity = vrtc::VideoCodecComplexity::kComplexityNormal;
  vp8->numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
  vp8->denoisingOn = false;
  vp8->automaticResizeOn = false;
  vp8->frameDroppingOn = true;
  vp8->keyFrameInterval = 3000;
  // An empty `streams` leaves zero simulcast entries, and the shown SimulcastUtility then counts
  // the codec as one stream.
  codec.numberOfSimulcastStreams = static_cast<unsigned char>(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    vrtc::SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<unsigned short>(streams[i].width);
    s.height = static_cast<unsigned short>(streams[i].height);
    // Bitrates scale from 1200 kbps at 1280x720. The area product is taken in 64 bits so it cannot
    // overflow. For example, 640x360 gives 300 kbps, so the stream gets min 50, target 300 and max
    // 450. A 320x180 stream gives 75, which the floors turn into min 30, target 75 and max 112.
    const unsigned int area_kbps = static_cast<unsigned int>(uint64_t{1200} * streams[i].width *
                                                             streams[i].height / (1280 * 720));
    s.minBitrate = std::max(30u, area_kbps / 6);
    s.targetBitrate = std::max(60u, area_kbps);
    s.maxBitrate = std::max(100u, area_kbps * 3 / 2);
    s.maxFramerate = 30;
    s.numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
    s.qpMax = 56;
    s.active = true;
  }
  return codec;
}

inline vrtc::VideoEncoder::Settings EncoderSettings(int cores = 4) {
  return vrtc::VideoEncoder::Settings(vrtc::VideoEncoder::Capabilities(false), cores, 1200);
}

// A moving picture: a diagonal gradient that shifts with `index`.
inline rtc::scoped_refptr<vrtc::I420Buffer> SyntheticPicture(int width, int height, int index) {
  // Luma is (x + y + 4 * index) mod 256, so each index shifts the gradient by 4 steps; pixel (10,
  // 20) at index 3 is 42. Chroma does not change with index.
  rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width, height);
  // Plane pointers and strides are read once, not per pixel: the tests are
  // built unoptimised, and the accessor calls were most of this loop's time.
  uint8_t* const data_y = buffer->MutableDataY();
  uint8_t* const data_u = buffer->MutableDataU();
  uint8_t* const data_v = buffer->MutableDataV();
  const int stride_y = buffer->StrideY();
  const int stride_u = buffer->StrideU();
  const int stride_v = buffer->StrideV();
  for (int y = 0; y < height; ++y) {
    uint8_t* const row = data_y + y * stride_y;
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x + y + 4 * index) & 0xFF);
  }
  // Chroma planes are half size rounded up, so odd sizes keep their last column and row; a width
  // of 5 gives 3 chroma columns. U varies by column over 96..127 and V by row over 129..160.
  for (int y = 0; y < (height + 1) / 2; ++y) {
    uint8_t* const row_u = data_u + y * stride_u;
    uint8_t* const row_v = data_v + y * stride_v;
    for (int x = 0; x < (width + 1) / 2; ++x) {
      row_u[x] = static_cast<uint8_t>(96 + (x & 31));
      row_v[x] = static_cast<uint8_t>(160 - (y & 31));
    }
  }
  return buffer;
}

inline vrtc::VideoFrame FrameOf(const rtc::scoped_refptr<vrtc::VideoFrameBuffer>& buffer,
                                uint32_t rtp_timestamp) {
  // The millisecond timestamp is derived from the 90 kHz RTP timestamp, so RTP 9000 becomes 100
  // ms.
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_rtp(rtp_timestamp)
      .set_timestamp_ms(rtp_timestamp / 90)
      .Build();
}

// An owned copy of one encoded image's fields, so the copy outlives the encoder's buffer.
struct EncodedFrame {
  int stream;
  uint32_t timestamp;
  bool key;
  uint32_t width;
  uint32_t height;
  int qp;
  std::vector<uint8_t> data;
  vrtc::CodecSpecificInfo info;
};

class EncodedSink : public vrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const vrtc::EncodedImage& image, const vrtc::CodecSpecificInfo* info,
                        const vrtc::RTPFragmentationHeader*) override {
    EncodedFrame frame;
    // The stream comes from the image's spatial index, and is -1 when the image has none.
    frame.stream = image.SpatialIndex().value_or(-1);
    frame.timestamp = image.Timestamp();
    frame.key = image._frameType == vrtc::VideoFrameType::kVideoFrameKey;
    frame.width = image._encodedWidth;
    frame.height = image._encodedHeight;
    frame.qp = image.qp_;
    frame.data.assign(image.data(), image.data() + image.size());
    // Without codec-specific info the frame keeps a default-constructed info.
    if (info) frame.info = *info;
    frames.push_back(std::move(frame));
    return Result(Result::OK);
  }
  // Copies out one stream's frames in arrival order; frames recorded with stream -1 match only a
  // query for -1.
  std::vector<EncodedFrame> OfStream(int stream) const {
    std::vector<EncodedFrame> out;
    for (const EncodedFrame& f : frames) {
      if (f.stream == stream) out.push_back(f);
    }
    return out;
  }
  std::vector<EncodedFrame> frames;
};

// The real facade, with every call that matters to the tests written down.
class RecordingLibvpx : public vrtc::LibvpxVp8Facade {
 public:
  // One recorded control call; `encoder` is the context's index from Index, and `value` is widened
  // so both integer overloads fit.
  struct Control {
    int encoder;
    int id;
    int64_t value;
  };

  vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                 const vpx_codec_enc_cfg_t* cfg,
                                 vpx_codec_flags_t flags) const override {
    // The first context becomes the base that Index measures later contexts from. The
    // single-encoder path records one config and no scaling factors.
    base_ = ctx;
    init_configs = {*cfg};
    init_factors.clear();
    // The call is still recorded, but libvpx is never reached, so the context stays uninitialised.
    if (fail_init) return VPX_CODEC_ERROR;
    return vrtc::LibvpxVp8Facade::codec_enc_init(ctx, iface, cfg, flags);
  }
  vpx_codec_err_t codec_enc_init_multi(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                       vpx_codec_enc_cfg_t* cfg, int num_enc,
                                       vpx_codec_flags_t flags,
                                       vpx_rational_t* dsf) const override {
    base_ = ctx;
    init_configs.assign(cfg, cfg + num_enc);
    // Multi-encoder init passes one config and one scaling factor per encoder, with contexts laid
    // out as a contiguous array starting at `ctx`.
    init_factors.assign(dsf, dsf + num_enc);
    if (fail_init) return VPX_CODEC_ERROR;
    return vrtc::LibvpxVp8Facade::codec_enc_init_multi(ctx, iface, cfg, num_enc, flags, dsf);
  }
  vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx,
                                       const vpx_codec_enc_cfg_t* cfg) const override {
    config_sets.emplace_back(Index(ctx), *cfg);
    return vrtc::LibvpxVp8Facade::codec_enc_config_set(ctx, cfg);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                uint32_t value) const override {
    controls.push_back({Index(ctx), id, value});
    return vrtc::LibvpxVp8Facade::codec_control(ctx, id, value);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                int value) const override {
    controls.push_back({Index(ctx), id, value});
    return vrtc::LibvpxVp8Facade::codec_control(ctx, id, value);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                int* value) const override {
    // Pointer-valued controls read values back, so they are passed through without being recorded.
    return vrtc::LibvpxVp8Facade::codec_control(ctx, id, value);
  }
  vpx_codec_err_t codec_encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts,
                               uint64_t duration, vpx_enc_frame_flags_t flags,
                               uint64_t deadline) const override {
    // Every encode call's pts is recorded, whether or not it succeeds.
    encode_pts.push_back(pts);
    return vrtc::LibvpxVp8Facade::codec_encode(ctx, img, pts, duration, flags, deadline);
  }
  const vpx_codec_cx_pkt_t* codec_get_cx_data(vpx_codec_ctx_t* ctx,
                                              vpx_codec_iter_t* iter) const override {
    const int index = Index(ctx);
    auto it = hide_output.find(index);
    // A positive count for this encoder hides this call's output.
    if (it != hide_output.end() && it->second > 0) {
      // Drain libvpx's packets but show none: libvpx dropped the frame.
      while (vrtc::LibvpxVp8Facade::codec_get_cx_data(ctx, iter) != nullptr) {
      }
      // One unit is spent per hiding call. For a caller that stops at the first nullptr, that is
      // one frame per unit; later calls go back to libvpx normally.
      --it->second;
      return nullptr;
    }
    return vrtc::LibvpxVp8Facade::codec_get_cx_data(ctx, iter);
  }

  // The values of control `id` in the order set, for one encoder.
  std::vector<int64_t> ControlValues(int encoder, int id) const {
    std::vector<int64_t> values;
    for (const Control& c : controls) {
      if (c.encoder == encoder && c.id == id) values.push_back(c.value);
    }
    return values;
  }

  // When set, both init paths fail after recording their arguments.
  bool fail_init = false;
  mutable std::map<int, int> hide_output;  // encoder index -> frames to hide
  // These fields are mutable because the facade's overridden methods are const.
  mutable std::vector<vpx_codec_enc_cfg_t> init_configs;
  mutable std::vector<vpx_rational_t> init_factors;
  mutable std::vector<std::pair<int, vpx_codec_enc_cfg_t>> config_sets;
  mutable std::vector<Control> controls;
  mutable std::vector<vpx_codec_pts_t> encode_pts;

 private:
  // Answers -1 before any init. Otherwise it is the context's offset from the first one; for
  // example, the third context of a multi-encoder array is 2.
  int Index(const vpx_codec_ctx_t* ctx) const {
    return base_ == nullptr ? -1 : static_cast<int>(ctx - base_);
  }
  mutable const vpx_codec_ctx_t* base_ = nullptr;
};

// No trials at all, so a test does not depend on the process's trial set.
inline const MapConfig& kEmptyConfig() {
  // Allocated once and never deleted, so the returned reference stays valid during exit-time
  // destruction.
  static const MapConfig* const config = new MapConfig();
  return *config;
}

inline std::unique_ptr<vrtc::LibvpxVp8Encoder> MakeEncoder(
    RecordingLibvpx** recording,
    std::unique_ptr<vrtc::Vp8FrameBufferControllerFactory> factory = nullptr,
    const vrtc::VrtcKeyValueConfig* config = nullptr) {
  // The encoder takes ownership of the facade. `*recording` is a borrowed pointer that is only
  // valid while the returned encoder lives.
  auto libvpx = std::make_unique<RecordingLibvpx>();
  *recording = libvpx.get();
  return std::make_unique<vrtc::LibvpxVp8Encoder>(std::move(libvpx), std::move(factory),
                                                  config ? config : &kEmptyConfig());
}

// A controller that hands out what the test queued and writes down what it
// is told.
class ScriptedController : public vrtc::Vp8FrameBufferController {
 public:
  // Keeps one queue of frame configs per stream, and `stream` must stay below `streams` in every
  // per-stream call.
  explicit ScriptedController(size_t streams) : streams_(streams), next_(streams) {}
  void SetQpLimits(size_t, int, int) override {}
  size_t StreamCount() const override { return streams_; }
  bool SupportsEncoderFrameDropping(size_t) const override { return supports_frame_dropping; }
  void OnRatesUpdated(size_t, const std::vector<uint32_t>&, int) override {}
  vrtc::Vp8EncoderConfig UpdateConfiguration(size_t) override { return {}; }
  // With nothing queued, the frame gets the first buffer as kReferenceAndUpdate, the other two as
  // kNone, and temporal index 0.
  vrtc::Vp8FrameConfig NextFrameConfig(size_t stream, uint32_t) override {
    if (next_[stream].empty()) {
      vrtc::Vp8FrameConfig config(vrtc::Vp8FrameConfig::kReferenceAndUpdate,
                                  vrtc::Vp8FrameConfig::kNone, vrtc::Vp8FrameConfig::kNone);
      config.packetizer_temporal_idx = 0;
      return config;
    }
    // Queued configs are handed out first-in first-out, one per call for that stream.
    vrtc::Vp8FrameConfig config = next_[stream].front();
    next_[stream].pop_front();
    return config;
  }
  void OnEncodeDone(size_t stream, uint32_t timestamp, size_t size, bool key, int,
                    vrtc::CodecSpecificInfo*) override {
    // Each encode the encoder reports is appended in call order for tests to check.
    encode_done.push_back({stream, timestamp, size, key});
  }
  void OnFrameDropped(size_t stream, uint32_t timestamp) override {
    dropped.emplace_back(stream, timestamp);
  }
  void OnPacketLossRateUpdate(float) override {}
  void OnRttUpdate(int64_t) override {}
  void OnLossNotification(const vrtc::VideoEncoder::LossNotification&) override {}

  // Queued configs apply to the stream's next calls in the order they were queued.
  void Queue(size_t stream, const vrtc::Vp8FrameConfig& config) { next_[stream].push_back(config); }

  struct Done {
    size_t stream;
    uint32_t timestamp;
    size_t size;
    bool key;
  };
  bool supports_frame_dropping = true;
  std::vector<Done> encode_done;
  std::vector<std::pair<size_t, uint32_t>> dropped;

 private:
  const size_t streams_;
  std::vector<std::deque<vrtc::Vp8FrameConfig>> next_;
};

class ScriptedControllerFactory : public vrtc::Vp8FrameBufferControllerFactory {
 public:
  // `created` is the test's own pointer slot, which each Create overwrites with the newest
  // controller.
  explicit ScriptedControllerFactory(ScriptedController** created) : created_(created) {}
  std::unique_ptr<vrtc::Vp8FrameBufferControllerFactory> Clone() const override {
    // The clone writes into the same slot, so a controller made by the clone also becomes the
    // test's pointer.
    return std::make_unique<ScriptedControllerFactory>(created_);
  }
  std::unique_ptr<vrtc::Vp8FrameBufferController> Create(const vrtc::VideoCodec& codec,
                                                         const vrtc::VideoEncoder::Settings&,
                                                         vrtc::FecControllerOverride*) override {
    // A codec with no simulcast entries still gets a one-stream controller.
    auto controller =
        std::make_unique<ScriptedController>(std::max<size_t>(1, codec.numberOfSimulcastStreams));
    *created_ = controller.get();
    return controller;
  }

 private:
  ScriptedController** created_;
};

// IVF: a 32-byte file header, then per frame a 12-byte header and the bytes.
inline std::vector<uint8_t> IvfFile(const std::vector<std::vector<uint8_t>>& frames, int width,
                                    int height, int fps = 30) {
  // All header fields are little-endian, written low byte first by put16 and put32.
  std::vector<uint8_t> out;
  auto put16 = [&out](uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // The header holds the signature, version 0, header length 32, the codec tag, width, height, a
  // time base of 1/fps (fps then 1), the frame count and an unused word, totalling 32 bytes.
  out.insert(out.end(), {'D', 'K', 'I', 'F'});
  put16(0);
  put16(32);
  out.insert(out.end(), {'V', 'P', '8', '0'});
  put16(static_cast<uint32_t>(width));
  put16(static_cast<uint32_t>(height));
  put32(static_cast<uint32_t>(fps));
  put32(1);
  put32(static_cast<uint32_t>(frames.size()));
  put32(0);
  uint64_t pts = 0;
  for (const std::vector<uint8_t>& frame : frames) {
    put32(static_cast<uint32_t>(frame.size()));
    // The 64-bit pts is split into low and high words. It counts frames, so with the header's
    // 1/fps time base frame n starts at n/fps seconds.
    put32(static_cast<uint32_t>(pts & 0xFFFFFFFF));
    put32(static_cast<uint32_t>(pts >> 32));
    ++pts;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// Returns false when the file cannot be opened, the write is short, or closing fails.
inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs before `ok` is checked, so the file is closed even after a short write.
  return fclose(file) == 0 && ok;
}

}  // namespace test

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_TEST_VP8_TEST_HELPERS_H_
