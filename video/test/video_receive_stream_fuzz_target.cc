/*
 * Feeds length-prefixed records from fuzz input into one long-lived call's packet receiver, where
 * a real video receive stream is configured with four payload types, four header extensions and a
 * stub decoder. RTP records are rewritten just enough (version, payload type, SSRC) to be routed
 * to that stream, and RTCP records pass unchanged. The call, stream, decoder factory, transport
 * and sink are built on the first run and shared by all later runs, so state carries over between
 * inputs. The returned counts say how many records of each kind were handed to the call.
 */
#include "video/test/video_receive_stream_fuzz_target.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "call/call.h"
#include "rtc_base/logging.h"
#include "video/video_receive_stream.h"

namespace test {
namespace {

// The stream's remote SSRC; bytes 8..11 of every RTP record of at least kRtpHeaderSize bytes are
// overwritten with it, most significant byte first.
constexpr uint32_t kSsrc = 0x13572468;
// One payload type per decoder entry, paired by index with the codec names in FuzzStream; bits
// 1..2 of a record's operation byte pick one.
constexpr uint8_t kPayloadTypes[] = {96, 97, 98, 99};
// The fixed RTP header without CSRCs or extensions; shorter RTP records are delivered unmodified.
constexpr size_t kRtpHeaderSize = 12;

// Outputs a 16x16 I420 frame carrying the image's RTP timestamp for every image, except when the
// first payload byte is 0xEE, which returns -1 before any frame is made.
class SmallPictureDecoder : public vrtc::VideoDecoder {
 public:
  int32_t InitDecode(const vrtc::VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const vrtc::EncodedImage& image, bool, int64_t) override {
    // An odd result now and then drives the key-frame request rules.
    if (image.size() > 0 && image.data()[0] == 0xEE) return -1;
    vrtc::VideoFrame frame = vrtc::VideoFrame::Builder()
                                 .set_video_frame_buffer(vrtc::I420Buffer::Create(16, 16))
                                 .set_timestamp_rtp(image.Timestamp())
                                 .Build();
    if (callback_ != nullptr) callback_->Decoded(frame);
    // A leading 0xEF returns 4 instead of 0, after the frame has already been handed to the
    // callback.
    return image.size() > 0 && image.data()[0] == 0xEF ? 4 : 0;
  }
  int32_t RegisterDecodeCompleteCallback(vrtc::DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }

 private:
  vrtc::DecodedImageCallback* callback_ = nullptr;
};

class SmallPictureDecoderFactory : public vrtc::VideoDecoderFactory {
 public:
  // No formats are advertised; the stream's config names the formats, and CreateVideoDecoder
  // returns the stub whatever format it is given.
  std::vector<vrtc::SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<vrtc::VideoDecoder> CreateVideoDecoder(const vrtc::SdpVideoFormat&) override {
    return std::make_unique<SmallPictureDecoder>();
  }
};

class NullTransport : public vrtc::Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const vrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

class NullSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame&) override {}
};

// One call and stream for the whole run: making threads per input would
// swamp the fuzzer.
struct FuzzStream {
  // Logging is silenced before the call exists, so neither setup nor any later packet writes log
  // lines.
  FuzzStream() : task_queue_factory(vrtc::CreateDefaultTaskQueueFactory()) {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    vrtc::CallConfig call_config(nullptr);
    call_config.task_queue_factory = task_queue_factory.get();
    // The call borrows task_queue_factory, which is declared before call and so is destroyed after
    // it.
    call.reset(vrtc::Call::Create(call_config));
    vrtc::VideoReceiveStream::Config config(&transport);
    config.rtp.remote_ssrc = kSsrc;
    config.rtp.local_ssrc = 1;
    config.rtp.nack.rtp_history_ms = 1000;
    // Fuzzed RTP must use one-byte extension ids 1..4 for its header extensions to be read as
    // these four.
    config.rtp.extensions = {
        vrtc::RtpExtension(vrtc::RtpExtension::kPlayoutDelayUri, 1),
        vrtc::RtpExtension(vrtc::RtpExtension::kVideoContentTypeUri, 2),
        vrtc::RtpExtension(vrtc::RtpExtension::kPtpTimeStampUri, 3),
        vrtc::RtpExtension(vrtc::RtpExtension::kVideoTimingUri, 4)};
    config.renderer = &sink;
    config.enable_prerenderer_smoothing = false;
    const char* const names[] = {"Generic", "VP8", "H264", "VP9"};
    // sizeof gives the element count only because the elements are uint8_t.
    for (size_t i = 0; i < sizeof(kPayloadTypes); ++i) {
      vrtc::VideoReceiveStream::Decoder decoder;
      decoder.decoder_factory = &factory;
      decoder.video_format = vrtc::SdpVideoFormat(names[i]);
      decoder.payload_type = kPayloadTypes[i];
      config.decoders.push_back(decoder);
    }
    // A null result from dynamic_cast skips Start, but packets are still delivered to the call
    // afterwards.
    stream = dynamic_cast<vrtc::internal::VideoReceiveStream*>(
        call->CreateVideoReceiveStream(config));
    if (stream != nullptr) stream->Start();
  }

  std::unique_ptr<vrtc::TaskQueueFactory> task_queue_factory;
  NullTransport transport;
  SmallPictureDecoderFactory factory;
  NullSink sink;
  std::unique_ptr<vrtc::Call> call;
  vrtc::internal::VideoReceiveStream* stream = nullptr;
};

}  // namespace

VideoReceiveStreamFuzzCounts RunVideoReceiveStream(const uint8_t* data, size_t size) {
  // Built on the first call and never deleted, so every later input reaches the same call and
  // stream with the state earlier inputs left.
  static FuzzStream* const fuzz = new FuzzStream();
  VideoReceiveStreamFuzzCounts counts;
  size_t offset = 0;
  // Each record needs its two-byte head; a single trailing byte is ignored.
  while (offset + 2 <= size) {
    const uint8_t operation = data[offset];
    // The length byte is capped by what remains: size 10 at offset 0 with length byte 200 gives
    // min(200, 8) = 8, and the loop then ends.
    const size_t length = std::min<size_t>(data[offset + 1], size - offset - 2);
    offset += 2;
    std::vector<uint8_t> packet(data + offset, data + offset + length);
    offset += length;
    // Odd operation bytes are RTCP and are passed on unmodified.
    if ((operation & 1) != 0) {
      ++counts.rtcp_packets;
    } else {
      if (packet.size() >= kRtpHeaderSize) {
        // Keeps the extension bit and the CSRC count (low five bits) and clears padding.
        packet[0] = static_cast<uint8_t>(0x80 | (packet[0] & 0x1F));  // version 2
        // Keeps the marker bit; operation 0x04 gives index (0x04 >> 1) & 3 = 2, payload type 98.
        packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | kPayloadTypes[(operation >> 1) & 3]);
        packet[8] = static_cast<uint8_t>(kSsrc >> 24);
        packet[9] = static_cast<uint8_t>(kSsrc >> 16);
        packet[10] = static_cast<uint8_t>(kSsrc >> 8);
        packet[11] = static_cast<uint8_t>(kSsrc);
      }
      ++counts.rtp_packets;
    }
    // Counts are taken before delivery, so they count records handed over, not records the stream
    // accepted.
    fuzz->call->Receiver()->DeliverPacket(vrtc::MediaType::VIDEO,
                                          rtc::CopyOnWriteBuffer(packet.data(), packet.size()),
                                          -1);
  }
  return counts;
}

}  // namespace test
