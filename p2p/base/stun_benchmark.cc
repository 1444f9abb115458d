// Cost of receiving a STUN connectivity check: fingerprint check, integrity
// check and parse, together and one by one, and the cost of building one.
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"

namespace rtcmedia {
namespace {

// ICE password used both to key MESSAGE-INTEGRITY in BuildCheck and to check it in the loops, so
// the integrity step passes on every iteration.
const char kPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// Builds a connectivity check with one attribute of each value kind a check uses: a byte string, a
// 32-bit value, a 64-bit value, a zero-length flag and a tagged 0x8022 value. MESSAGE-INTEGRITY
// comes after them so the HMAC covers them, and FINGERPRINT comes last of all.
std::unique_ptr<IceMessage> BuildCheck() {
  auto message = std::make_unique<IceMessage>();
  message->SetType(STUN_BINDING_REQUEST);
  message->SetTransactionID("\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae");
  message->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "a7Kq:Zx9d"));
  message->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 1853824767));
  message->AddAttribute(
      std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 0x932ff9b151263b36ull));
  message->AddAttribute(StunAttribute::CreateByteString(STUN_ATTR_USE_CANDIDATE));
  // A declared length of 8 makes 0x8022 read back as a tagged value rather than SOFTWARE text.
  message->AddAttribute(std::make_unique<StunUInt64Attribute>(
      STUN_ATTR_TAGGED_VALUE, StunUInt64Attribute::MakeTagged(1, 0x12345678)));
  message->AddMessageIntegrity(kPassword);
  message->AddFingerprint();
  return message;
}

// Runs once per benchmark, outside the timed loop, so only the receive path is measured.
std::string CheckBytes() {
  rtc::ByteBufferWriter writer;
  BuildCheck()->Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

void BM_ReceiveCheck(benchmark::State& state) {
  const std::string bytes = CheckBytes();
  for (auto _ : state) {
    // Same order a receiver uses. The && chain skips the later steps once one fails, and
    // SkipWithError then reports the run.
    bool ok = StunMessage::ValidateFingerprint(bytes.data(), bytes.size());
    ok = ok && StunMessage::ValidateMessageIntegrity(bytes.data(), bytes.size(), kPassword);
    // A fresh message each pass keeps attributes from piling up, and its allocation counts in the
    // cost.
    IceMessage message;
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    ok = ok && message.Read(&reader);
    if (!ok) state.SkipWithError("check refused");
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  // Bytes per second come from iterations times the message size.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReceiveCheck);

void BM_Parse(benchmark::State& state) {
  const std::string bytes = CheckBytes();
  for (auto _ : state) {
    IceMessage message;
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    if (!message.Read(&reader)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

void BM_ValidateMessageIntegrity(benchmark::State& state) {
  const std::string bytes = CheckBytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        StunMessage::ValidateMessageIntegrity(bytes.data(), bytes.size(), kPassword));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateMessageIntegrity);

void BM_ValidateFingerprint(benchmark::State& state) {
  const std::string bytes = CheckBytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(StunMessage::ValidateFingerprint(bytes.data(), bytes.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateFingerprint);

void BM_BuildCheck(benchmark::State& state) {
  for (auto _ : state) {
    // The timed work covers building the attributes, the HMAC, the CRC-32 and Write.
    std::unique_ptr<IceMessage> message = BuildCheck();
    rtc::ByteBufferWriter writer;
    message->Write(&writer);
    benchmark::DoNotOptimize(writer.Data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildCheck);

}  // namespace
}  // namespace rtcmedia
