// Arbitrary bytes into a call's packet receiver: the first byte picks the
// media type (any, audio, video, or an unknown value), the rest is the
// datagram. The call holds audio and video receive streams with RTX and FEC
// SSRCs, a Reed-Solomon FEC stream and an audio send stream, so RTP, RTCP
// and the FEC re-entry paths all run.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "call/test/call_test_fakes.h"
#include "rtc_base/logging.h"

namespace {

struct FuzzCall {
  FuzzCall() {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    vrtc::internal::Call* call = harness.call();
    vrtc::AudioReceiveStream::Config audio = harness.AudioReceiveConfig(0x11111111);
    audio.rtp.rtx_ssrc = 0x11111112;
    audio.rtp.fec_ssrc = 0x11111113;
    call->CreateAudioReceiveStream(audio);
    call->CreateAudioSendStream(harness.AudioSendConfig(0x33333333));
    call->CreateVideoReceiveStream(vrtc::call_test::CallHarness::VideoReceiveConfig(0x22222222, 0x22222223));
    vrtc::FlexfecReceiveStream::Config fec(nullptr);
    fec.remote_ssrc = 0x22222224;
    fec.payload_type = 118;
    fec.protected_media_ssrcs = {0x22222222};
    call->CreateRSfecReceiveStream(fec);
    for (vrtc::call_test::RecordingVideoReceiveStream* stream : harness.video_receive_streams) {
      stream->record = false;
    }
  }
  // Never destroyed: the streams stay registered for the whole run.
  vrtc::call_test::CallHarness harness;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzCall* const fuzz_call = new FuzzCall();
  if (size < 1) return 0;
  const vrtc::MediaType media = static_cast<vrtc::MediaType>(data[0] % 4);
  fuzz_call->harness.call()->DeliverPacket(media, rtc::CopyOnWriteBuffer(data + 1, size - 1),
                                           (data[0] & 0x80) != 0 ? -1 : 1000000);
  return 0;
}
