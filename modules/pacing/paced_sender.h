// vrtc::PacedSender: the thread-safe face of the pacer. RTP senders enqueue
// packets from their encoder threads; the send transport controller sets
// rates and probes; the call's "PacerThread" runs it every 5 ms (at the next
// probe while probing, every 500 ms while paused) and it hands each packet to
// the packet router with its lock released.
//
//   vrtc::PacedSender pacer(clock, &packet_router, /*event_log=*/nullptr,
//                           /*field_trials=*/nullptr, pacer_thread.get());
//   pacer.SetPacingRates(vrtc::DataRate::KilobitsPerSec(800), vrtc::DataRate::Zero());
//   rtp_config.paced_sender = &pacer;          // RTP senders enqueue here
//   pacer_thread->Start();
//   ...
//   pacer.DetachFromProcessThread();           // before the thread goes
#ifndef MODULES_PACING_PACED_SENDER_H_
#define MODULES_PACING_PACED_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "call/packet_router.h"
#include "modules/include/module.h"
#include "modules/pacing/pacing_controller.h"
#include "modules/pacing/rtp_packet_pacer.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class PacedSender : public Module,
                    public RtpPacketPacer,
                    public RtpPacketSender,
                    private PacingController::PacketSender {
 public:
  static constexpr TimeDelta kProcessInterval = TimeDelta::Millis(5);

  // `process_thread` may be null: then nothing calls Process() but the
  // owner. `global_config` null reads the process's global configuration.
  PacedSender(Clock* clock, PacketRouter* packet_router, RtcEventLog* event_log,
              const VrtcKeyValueConfig* field_trials, ProcessThread* process_thread,
              const VexoGlobalConfig* global_config = nullptr);
  ~PacedSender() override;
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  // Stops the process thread from calling; for owners that stop the thread
  // after this object is gone.
  void DetachFromProcessThread();

  // RtpPacketSender: every packet must have its type set.
  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override;

  // RtpPacketPacer.
  void CreateProbeCluster(DataRate bitrate, int cluster_id) override;
  void Pause() override;
  void Resume() override;
  void SetCongestionWindow(DataSize congestion_window_size) override;
  void UpdateOutstandingData(DataSize outstanding_data) override;
  void SetPacingRates(DataRate pacing_rate, DataRate padding_rate) override;
  TimeDelta OldestPacketWaitTime() const override;
  DataSize QueueSizeData() const override;
  absl::optional<Timestamp> FirstSentPacketTime() const override;
  TimeDelta ExpectedQueueTime() const override;
  TimeDelta AverageQueueTime() const override;
  void SetQueueTimeLimit(TimeDelta limit) override;
  void SetAccountForAudioPackets(bool account_for_audio) override;
  void GetSendRates(int64_t* total_bps, int64_t* padding_bps) const override;

  // Module: what the process thread calls (through the proxy).
  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(ProcessThread* process_thread) override;

 private:
  // The registered module; forwards to the paced sender, so that the paced
  // sender's own Module face is not what the thread holds.
  class ModuleProxy : public Module {
   public:
    explicit ModuleProxy(PacedSender* delegate) : delegate_(delegate) {}
    int64_t TimeUntilNextProcess() override { return delegate_->TimeUntilNextProcess(); }
    void Process() override { delegate_->Process(); }
    void ProcessThreadAttached(ProcessThread* thread) override {
      delegate_->ProcessThreadAttached(thread);
    }

   private:
    PacedSender* const delegate_;
  };

  // PacingController::PacketSender, called with the lock held; both release
  // it while the router works.
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet,
                     const PacedPacketInfo& cluster_info) override;
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) override;

  void WakeUpProcessThread();

  ModuleProxy module_proxy_{this};
  mutable rtc::RecursiveLock lock_;
  PacingController pacing_controller_;
  PacketRouter* const packet_router_;
  ProcessThread* process_thread_;
};

}  // namespace vrtc

#endif  // MODULES_PACING_PACED_SENDER_H_
