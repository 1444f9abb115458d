/*
 * Puts a recursive lock around a PacingController, so calls from encoder, controller and process
 * threads run one at a time. A proxy module registered with the process thread polls
 * TimeUntilNextProcess and runs Process, which runs the controller's pass. During that pass the
 * controller calls back SendRtpPacket and GeneratePadding with the lock held, and both let it go
 * around the router call. Pause and Resume wake the thread only after leaving the lock, so it can
 * re-read its schedule.
 */
#include "modules/pacing/paced_sender.h"

#include <inttypes.h>
#include <stdio.h>

#include <algorithm>
#include <utility>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"

namespace vrtc {

PacedSender::PacedSender(Clock* clock, PacketRouter* packet_router, RtcEventLog* event_log,
                         const VrtcKeyValueConfig* field_trials, ProcessThread* process_thread,
                         const VexoGlobalConfig* global_config)
    : pacing_controller_(clock, this, event_log, field_trials, global_config),
      packet_router_(packet_router),
      process_thread_(process_thread) {
  // With no thread nothing is registered, and only the owner's calls to Process send packets.
  if (process_thread_ != nullptr) {
    process_thread_->RegisterModule(&module_proxy_, RTC_FROM_HERE_WITH_FUNCTION("PacedSender"));
  }
}

PacedSender::~PacedSender() { DetachFromProcessThread(); }

// Can be called more than once: after the first call process_thread_ is null, so the destructor's
// call returns at once.
void PacedSender::DetachFromProcessThread() {
  if (process_thread_ == nullptr) return;
  process_thread_->DeRegisterModule(&module_proxy_);
  process_thread_ = nullptr;
}

void PacedSender::EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) {
  // The whole batch goes in under one lock hold, so another thread's packets cannot land between
  // packets of the same batch.
  rtc::RecursiveLockScope scope(&lock_);
  for (auto& packet : packets) pacing_controller_.EnqueuePacket(std::move(packet));
}

void PacedSender::CreateProbeCluster(DataRate bitrate, int cluster_id) {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.CreateProbeCluster(bitrate, cluster_id);
}

void PacedSender::Pause() {
  {
    rtc::RecursiveLockScope scope(&lock_);
    pacing_controller_.Pause();
  }
  // The process interval changes with the pause state: ask again.
  WakeUpProcessThread();
}

void PacedSender::Resume() {
  {
    rtc::RecursiveLockScope scope(&lock_);
    pacing_controller_.Resume();
  }
  WakeUpProcessThread();
}

void PacedSender::WakeUpProcessThread() {
  if (process_thread_ != nullptr) process_thread_->WakeUp(&module_proxy_);
}

void PacedSender::SetCongestionWindow(DataSize congestion_window_size) {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.SetCongestionWindow(congestion_window_size);
}

void PacedSender::UpdateOutstandingData(DataSize outstanding_data) {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.UpdateOutstandingData(outstanding_data);
}

void PacedSender::SetPacingRates(DataRate pacing_rate, DataRate padding_rate) {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.SetPacingRates(pacing_rate, padding_rate);
}

TimeDelta PacedSender::OldestPacketWaitTime() const {
  rtc::RecursiveLockScope scope(&lock_);
  return pacing_controller_.OldestPacketWaitTime();
}

DataSize PacedSender::QueueSizeData() const {
  rtc::RecursiveLockScope scope(&lock_);
  return pacing_controller_.QueueSizeData();
}

absl::optional<Timestamp> PacedSender::FirstSentPacketTime() const {
  rtc::RecursiveLockScope scope(&lock_);
  return pacing_controller_.FirstSentPacketTime();
}

TimeDelta PacedSender::ExpectedQueueTime() const {
  rtc::RecursiveLockScope scope(&lock_);
  return pacing_controller_.ExpectedQueueTime();
}

TimeDelta PacedSender::AverageQueueTime() const {
  rtc::RecursiveLockScope scope(&lock_);
  return pacing_controller_.AverageQueueTime();
}

void PacedSender::SetQueueTimeLimit(TimeDelta limit) {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.SetQueueTimeLimit(limit);
}

void PacedSender::SetAccountForAudioPackets(bool account_for_audio) {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.SetAccountForAudioPackets(account_for_audio);
}

void PacedSender::GetSendRates(int64_t* total_bps, int64_t* padding_bps) const {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.GetSendRates(total_bps, padding_bps);
}

// While paused, the result is the controller's paused interval minus the time since the last pass,
// never below zero. The tests trace paused at 200 ms to 300.
int64_t PacedSender::TimeUntilNextProcess() {
  rtc::RecursiveLockScope scope(&lock_);
  const TimeDelta elapsed = pacing_controller_.TimeElapsedSinceLastProcess();
  if (pacing_controller_.IsPaused()) {
    return std::max(PacingController::kPausedProcessInterval - elapsed, TimeDelta::Zero()).ms();
  }
  // A pending probe decides the wait even when it is longer than the 5 ms interval; after a
  // 1000-byte probe at 1 Mbit/s that is 8 ms.
  if (absl::optional<TimeDelta> probe = pacing_controller_.TimeUntilNextProbe()) return probe->ms();
  // When running, 2 ms after a pass gives 3, and 7 ms gives 0, not a negative value.
  return std::max(kProcessInterval - elapsed, TimeDelta::Zero()).ms();
}

void PacedSender::Process() {
  rtc::RecursiveLockScope scope(&lock_);
  pacing_controller_.ProcessPackets();
}

void PacedSender::ProcessThreadAttached(ProcessThread* process_thread) {
  // Two hex digits per byte of a pointer, plus the terminator, so the formatted address always
  // fits.
  char address[2 * sizeof(uintptr_t) + 1];
  snprintf(address, sizeof(address), "%" PRIxPTR, reinterpret_cast<uintptr_t>(process_thread));
  RTC_LOG(LS_INFO) << "ProcessThreadAttached 0x" << address;
}

void PacedSender::SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet,
                                const PacedPacketInfo& cluster_info) {
  // The router has its own lock; keeping ours would block every enqueue for
  // the duration of a socket send.
  lock_.Leave();
  packet_router_->SendPacket(std::move(packet), cluster_info);
  // The lock is taken again before returning, because the controller goes on with the pop and the
  // budgets under it.
  lock_.Enter();
}

std::vector<std::unique_ptr<RtpPacketToSend>> PacedSender::GeneratePadding(DataSize size) {
  // Padding generation also goes through the router, so the lock is released the same way.
  lock_.Leave();
  std::vector<std::unique_ptr<RtpPacketToSend>> padding =
      packet_router_->GeneratePadding(static_cast<size_t>(size.bytes()));
  lock_.Enter();
  return padding;
}

}  // namespace vrtc
