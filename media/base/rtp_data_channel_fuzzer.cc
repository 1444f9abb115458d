// libFuzzer target: a peer's packets into a receiving RTP data channel. The
// input is split into datagrams at each 2-byte length prefix. Built in the
// fuzzing configuration (NORVANE_FUZZERS):
//   build-asan/media/base/rtp_data_channel_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "media/base/rtp_data_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace {

class Sink : public sigslot::has_slots<> {
 public:
  void OnData(const rtcmedia::ReceiveDataParams&, const char* data, size_t len) {
    // Touch every delivered byte so a read past the packet shows.
    for (size_t i = 0; i < len; ++i) checksum_ += static_cast<uint8_t>(data[i]);
  }
  uint64_t checksum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtcmedia::RtpDataMediaChannel channel(rtcmedia::MediaConfig(), [] { return int64_t{0}; });
  Sink sink;
  channel.SignalDataReceived.connect(&sink, &Sink::OnData);
  rtcmedia::DataRecvParameters params;
  params.codecs = {rtcmedia::RtpDataCodec(109, "vrtc-data")};
  RTC_CHECK(channel.SetRecvParameters(params));
  // Streams on the SSRCs a small input can name.
  for (uint32_t ssrc : {0u, 1u, 0x01010101u, 0xFFFFFFFFu}) {
    rtcmedia::StreamParams stream;
    stream.ssrcs = {ssrc};
    channel.AddRecvStream(stream);
  }
  channel.SetReceive(size > 0 && (data[0] & 1) == 0);

  size_t pos = size > 0 ? 1 : 0;
  while (pos + 2 <= size) {
    const size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    channel.OnPacketReceived(rtc::CopyOnWriteBuffer(data + pos, take), 0);
    pos += take;
  }
  return 0;
}
