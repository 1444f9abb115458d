// Packets from the network reach the video channel's unknown-SSRC paths:
// arbitrary datagrams (cut from the input by a length byte) on a channel with
// receive codecs, with or without the unknown-SSRC packet buffer (the first
// input byte chooses), interleaved with signalled adds and removes.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "media/engine/test/fake_video_channel_call.h"
#include "media/engine/vrtc_video_engine.h"
#include "media/engine/vrtc_video_media_channel.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  vrtc::ReplaceFieldTrials((data[0] & 1) != 0
                               ? "VRTC-RSFec/Enabled/VRTC-Video-BufferPacketsWithUnknownSsrc/Enabled/"
                               : "VRTC-RSFec/Enabled/");
  rtcmedia::VrtcVideoEngine engine(
      std::make_unique<rtcmedia::FakeVideoEncoderFactory>(
          std::vector<vrtc::SdpVideoFormat>{vrtc::SdpVideoFormat("VP8")}),
      std::make_unique<rtcmedia::FakeVideoDecoderFactory>(), rtcmedia::VideoEngineSettings());
  rtcmedia::FakeVideoChannelCall call;
  std::unique_ptr<rtcmedia::VrtcVideoChannel> channel(engine.CreateMediaChannel(
      &call, rtcmedia::MediaConfig(), rtcmedia::VideoOptions(), {}, nullptr));
  rtcmedia::VideoRecvParameters params;
  params.codecs = {rtcmedia::VideoCodec(96, "VP8"), rtcmedia::VideoCodec::CreateRtxCodec(97, 96),
                   rtcmedia::VideoCodec(103, "rs-fec")};
  if (!channel->SetRecvParameters(params)) __builtin_trap();

  size_t pos = 1;
  while (pos < size) {
    const uint8_t op = data[pos++];
    const size_t length = std::min<size_t>(op >> 2, size - pos);
    rtc::CopyOnWriteBuffer packet(data + pos, length);
    pos += length;
    switch (op & 3) {
      case 0:
      case 1:
        channel->OnPacketReceived(packet, 1000);
        break;
      case 2: {
        rtcmedia::StreamParams sp;
        sp.ssrcs = {static_cast<uint32_t>(length % 4 + 1)};
        channel->AddRecvStream(sp);
        break;
      }
      case 3:
        channel->RemoveRecvStream(static_cast<uint32_t>(length % 4 + 1));
        break;
    }
    // At most one default stream, and the SSRC bookkeeping matches the
    // streams.
    int defaults = 0;
    size_t listed = 0;
    for (uint32_t ssrc : channel->receive_ssrcs()) {
      if (const rtcmedia::VrtcVideoReceiveStream* stream = channel->receive_stream(ssrc)) {
        listed += stream->stream_params().ssrcs.size();
        if (stream->default_stream()) ++defaults;
      }
    }
    if (defaults > 1 || listed != channel->receive_ssrcs().size()) __builtin_trap();
    if (channel->unknown_ssrc_packet_buffer() != nullptr &&
        channel->unknown_ssrc_packet_buffer()->size() >
            rtcmedia::UnknownSsrcPacketBuffer::kMaxStashedPackets) {
      __builtin_trap();
    }
  }
  channel.reset();
  vrtc::ReplaceFieldTrials("");
  return 0;
}
