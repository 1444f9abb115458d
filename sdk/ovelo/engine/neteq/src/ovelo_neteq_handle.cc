/*
 * Wraps an optional implementation object and forwards each call to it when it is present. When it
 * is absent, each method gives a fixed answer instead: -1 for inserts, payload removal, network
 * statistics and the last output rate, -5 for both pulls, false for the delay setters, 0 for the
 * delay getters, an all-ones playout timestamp and zero-filled statistics records, while void
 * methods do nothing. The version string, the receive format and the VAD switches never consult
 * the implementation object.
 */
#include "engine/neteq/src/ovelo_neteq_handle.h"

#include <string.h>

#include <utility>

namespace ovelo {
namespace {

// memset clears padding bytes as well as fields, so a byte-wise all-zero comparison of the
// returned record holds.
OveloNetEqLifetimeStatistics ZeroLifetimeStatistics() {
  OveloNetEqLifetimeStatistics out;
  memset(&out, 0, sizeof(out));
  return out;
}

OveloNetEqOperationsAndState ZeroOperationsAndState() {
  OveloNetEqOperationsAndState out;
  memset(&out, 0, sizeof(out));
  return out;
}

}  // namespace

// impl may be null, and every forwarding method checks impl_ before use, so such a handle still
// answers each call.
OveloNetEqImpl::OveloNetEqImpl(std::unique_ptr<OveloNetEqM124Impl> impl)
    : impl_(std::move(impl)) {}

OveloNetEqImpl::~OveloNetEqImpl() { impl_.reset(); }

// The answer does not depend on impl_, so a handle with and without an implementation object
// report the same string.
const char* OveloNetEqImpl::GetVersion() { return kNetEqVersion; }

int32_t OveloNetEqImpl::InsertPacket(const OveloNetEqRtpHeader* header,
                                     const OveloNetEqPacketSideInfo* side_info,
                                     const uint8_t* payload, int payload_length) {
  // Inserts answer -1 without an implementation object, while the pulls below answer -5, so the
  // two failures can be told apart.
  if (!impl_) return -1;
  return impl_->InsertPacket(header, side_info, payload, payload_length);
}

void OveloNetEqImpl::InsertEmptyPacket(const OveloNetEqRtpHeader* header) {
  if (impl_) impl_->InsertEmptyPacket(header);
}

int32_t OveloNetEqImpl::GetAudio(int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
                                 size_t* samples_per_channel, int* sample_rate_hz,
                                 int* speech_type, int* vad_activity, size_t* num_channels,
                                 bool* muted) {
  if (!impl_) return -5;
  return impl_->GetAudio(desired_rate_hz, rtp_timestamp, samples, samples_per_channel,
                         sample_rate_hz, speech_type, vad_activity, num_channels, muted);
}

int32_t OveloNetEqImpl::GetAudioAndPacketInfo(int desired_rate_hz, uint32_t* rtp_timestamp,
                                              int16_t* samples, size_t* samples_per_channel,
                                              int* sample_rate_hz, int* speech_type,
                                              int* vad_activity, size_t* num_channels,
                                              bool* muted, OveloNetEqPacketInfo* packet_infos,
                                              int* packet_info_count) {
  if (!impl_) return -5;
  return impl_->GetAudioAndPacketInfo(desired_rate_hz, rtp_timestamp, samples,
                                      samples_per_channel, sample_rate_hz, speech_type,
                                      vad_activity, num_channels, muted, packet_infos,
                                      packet_info_count);
}

void OveloNetEqImpl::ClearReceiveCodecs() {
  if (impl_) impl_->ClearReceiveCodecs();
}

void OveloNetEqImpl::SetReceiveCodecs(int payload_type, const char* name, int clock_rate_hz,
                                      int num_channels) {
  if (impl_) impl_->SetReceiveCodecs(payload_type, name, clock_rate_hz, num_channels);
}

// The receive format, like the VAD switches, is answered by nobody: the
// caller's variables stay as they were.
void OveloNetEqImpl::GetReceiveFormat(int*, char*, int*, int*) {}

void OveloNetEqImpl::UpdataReceiveCodecs() {
  if (impl_) impl_->UpdataReceiveCodecs();
}

int32_t OveloNetEqImpl::RemovePayloadType(uint8_t payload_type) {
  // -1 without an implementation object, the same as the insert.
  return impl_ ? impl_->RemovePayloadType(payload_type) : -1;
}

void OveloNetEqImpl::RemoveAllPayloadTypes() {
  if (impl_) impl_->RemoveAllPayloadTypes();
}

bool OveloNetEqImpl::SetMinimumDelay(int delay_ms) {
  // The && short-circuits, so without impl_ the answer is false and delay_ms is never passed on;
  // the same holds for the next two setters.
  return impl_ && impl_->SetMinimumDelay(delay_ms);
}

bool OveloNetEqImpl::SetMaximumDelay(int delay_ms) {
  return impl_ && impl_->SetMaximumDelay(delay_ms);
}

bool OveloNetEqImpl::SetBaseMinimumDelayMs(int delay_ms) {
  return impl_ && impl_->SetBaseMinimumDelayMs(delay_ms);
}

int32_t OveloNetEqImpl::GetBaseMinimumDelayMs() {
  return impl_ ? impl_->GetBaseMinimumDelayMs() : 0;
}

int32_t OveloNetEqImpl::TargetDelayMs() { return impl_ ? impl_->TargetDelayMs() : 0; }

int32_t OveloNetEqImpl::FilteredCurrentDelayMs() {
  return impl_ ? impl_->FilteredCurrentDelayMs() : 0;
}

int32_t OveloNetEqImpl::NetworkStatistics(OveloNetEqNetworkStatistics* stats) {
  // A null record is refused with -1 before forwarding, even when impl_ exists, so the
  // implementation object never sees a null stats pointer.
  if (!impl_ || stats == nullptr) return -1;
  return impl_->NetworkStatistics(stats);
}

OveloNetEqLifetimeStatistics OveloNetEqImpl::GetLifetimeStatistics() {
  return impl_ ? impl_->GetLifetimeStatistics() : ZeroLifetimeStatistics();
}

OveloNetEqOperationsAndState OveloNetEqImpl::GetOperationsAndState() {
  return impl_ ? impl_->GetOperationsAndState() : ZeroOperationsAndState();
}

void OveloNetEqImpl::EnableVad() {}
void OveloNetEqImpl::DisableVad() {}

uint32_t OveloNetEqImpl::GetPlayoutTimestamp() {
  // All ones, not zero, is the answer without an implementation object.
  return impl_ ? impl_->GetPlayoutTimestamp() : 0xffffffffu;
}

int32_t OveloNetEqImpl::LastOutputSampleRateHz() {
  return impl_ ? impl_->LastOutputSampleRateHz() : -1;
}

void OveloNetEqImpl::FlushBuffers() {
  if (impl_) impl_->FlushBuffers();
}

void OveloNetEqImpl::EnableNack(int32_t max_nack_list_size) {
  if (impl_) impl_->EnableNack(max_nack_list_size);
}

void OveloNetEqImpl::DisableNack() {
  if (impl_) impl_->DisableNack();
}

void OveloNetEqImpl::GetNackList(int64_t round_trip_time_ms, uint16_t* sequence_numbers,
                                 int* count) {
  // Without impl_ neither sequence_numbers nor *count is written, so the caller's values stay as
  // they were.
  if (impl_) impl_->GetNackList(round_trip_time_ms, sequence_numbers, count);
}

}  // namespace ovelo
