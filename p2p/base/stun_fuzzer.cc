// libFuzzer entry point for the STUN codec: every message kind reads the
// input, a message that reads is queried and written back, and both raw
// validations run over it. Built in the fuzzing configuration
// (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/p2p/base/stun_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"

namespace {

const char kPassword[] = "fuzz-password";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::unique_ptr<rtcmedia::StunMessage> kinds[] = {
      std::make_unique<rtcmedia::StunMessage>(), std::make_unique<rtcmedia::IceMessage>(),
      std::make_unique<rtcmedia::TurnMessage>(), std::make_unique<rtcmedia::RelayMessage>()};
  for (auto& message : kinds) {
    rtc::ByteBufferReader reader(bytes, size);
    if (!message->Read(&reader)) continue;
    message->GetErrorCodeValue();
    message->GetAddress(rtcmedia::STUN_ATTR_MAPPED_ADDRESS);
    message->GetAddress(rtcmedia::STUN_ATTR_XOR_MAPPED_ADDRESS);
    rtc::ByteBufferWriter writer;
    message->Write(&writer);
  }
  rtcmedia::StunMessage::ValidateMessageIntegrity(bytes, size, kPassword);
  rtcmedia::StunMessage::ValidateFingerprint(bytes, size);
  return 0;
}
