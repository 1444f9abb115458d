// libFuzzer entry point for the video depacketizers: the first input byte
// picks the codec type (or none), the rest is split into RTP payloads fed to
// one depacketizer in turn, as a receive stream would. Every byte a
// depacketizer hands out is read, so AddressSanitizer sees any view that
// reaches past the payload or its own buffer. Run it with a corpus folder:
//   build-asan/modules/rtp_rtcp/video_rtp_depacketizer_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "absl/types/optional.h"
#include "api/video/video_codec_type.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace {

// Every dispatch case of the factory: no type, the five formats, the
// reserved 3 and multiplex.
absl::optional<vrtc::VideoCodecType> CodecType(uint8_t selector) {
  switch (selector % 8) {
    case 0:
      return absl::nullopt;
    default:
      return static_cast<vrtc::VideoCodecType>(selector % 8 - 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<vrtc::RtpDepacketizer> depacketizer =
      vrtc::CreateVideoRtpDepacketizer(CodecType(data[0]));
  ++data;
  --size;
  // Payloads as [16-bit length][bytes]...; the tail is the last payload.
  while (size > 0) {
    size_t length = size;
    if (size > 2) {
      const size_t prefixed = (data[0] << 8) | data[1];
      if (prefixed + 2 <= size) {
        data += 2;
        size -= 2;
        length = prefixed;
      }
    }
    vrtc::RtpDepacketizer::DepacketizedPayload parsed;
    if (depacketizer->ParsePayload(&parsed, data, length)) {
      RTC_CHECK(parsed.payload != nullptr || parsed.payload_length == 0);
      uint8_t sum = 0;
      for (size_t i = 0; i < parsed.payload_length; ++i) sum ^= parsed.payload[i];
      // Keeps the reads from being optimised away.
      volatile uint8_t sink = sum;
      (void)sink;
    }
    data += length;
    size -= length;
  }
  return 0;
}
