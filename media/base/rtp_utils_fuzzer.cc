// libFuzzer target: classifying a received datagram and reading its RTP
// header, as the transports and the data channel do with peer bytes. Built
// in the fuzzing configuration (NORVANE_FUZZERS):
//   build-asan/media/base/rtp_utils_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "media/base/rtp_utils.h"
#include "rtc_base/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so reads past the end are caught.
  std::vector<uint8_t> packet(data, data + size);
  const uint8_t* p = packet.empty() ? nullptr : packet.data();

  const rtcmedia::RtpPacketType type = rtcmedia::InferRtpPacketType(p, size);
  RTC_CHECK(rtcmedia::RtpPacketTypeToString(type) != nullptr);

  rtcmedia::RtpHeader header;
  if (rtcmedia::GetRtpHeader(p, size, &header)) {
    RTC_CHECK(header.payload_type >= 0 && header.payload_type <= 127);
    // What was read writes back to the same fixed header fields.
    uint8_t rewritten[12];
    RTC_CHECK(rtcmedia::SetRtpHeader(rewritten, sizeof(rewritten), header));
    rtcmedia::RtpHeader again;
    RTC_CHECK(rtcmedia::GetRtpHeader(rewritten, sizeof(rewritten), &again));
    RTC_CHECK(again.seq_num == header.seq_num && again.ssrc == header.ssrc &&
              again.timestamp == header.timestamp);
  }
  size_t header_len = 0;
  if (rtcmedia::GetRtpHeaderLen(p, size, &header_len)) {
    RTC_CHECK(header_len >= 12 && header_len <= size);
  }
  return 0;
}
