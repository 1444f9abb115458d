/*
 * Files packets of the FEC and protected SSRCs into the RSFEC::RSFec reassembly and forwards each
 * packet it rebuilds to the RecoveredPacketReceiver. Settings come from the global config unless
 * given; the header form configures the coder and also decides whether rebuilt packets, which come
 * back through OnRtpPacket, are offered again. With repost off, a run counter bounds how many
 * rebuilt packets in a row reach the coder; with repost on, each one is posted to the thread's
 * queue and filed later by OnMessage.
 */
#include "modules/rtp_rtcp/source/rs_fec_receiver.h"

#include "modules/rtp_rtcp/source/rs_fec_redecode_message.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {

// The header form is 1 whenever EnableSmartFec is 1 or more and 0 otherwise; repost and the run
// limit are copied unchanged.
RSfecReceiver::Settings RSfecReceiver::Settings::FromGlobalConfig() {
  const ::VexoGlobalConfig* config = ::VexoGlobalConfig::GetInstance();
  Settings settings;
  settings.header_form = config->EnableSmartFec >= 1 ? 1 : 0;
  settings.repost = config->AudioFecDecodeRepostItEx;
  settings.run_limit = config->AudioFecDecodeFecRecoverCount;
  return settings;
}

RSfecReceiver::RSfecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                             RecoveredPacketReceiver* recovered_packet_receiver)
    : RSfecReceiver(fec_ssrc, protected_media_ssrc, recovered_packet_receiver,
                    Settings::FromGlobalConfig()) {}

RSfecReceiver::RSfecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                             RecoveredPacketReceiver* recovered_packet_receiver,
                             const Settings& settings, const rtc::MonotonicClock* clock)
    : extended_header_(settings.header_form != 0),
      repost_(settings.repost),
      run_limit_(settings.run_limit),
      coder_(RSFEC::RSFec::kReceiver, settings.header_form, protected_media_ssrc, fec_ssrc, clock),
      recovered_packet_receiver_(recovered_packet_receiver) {
  coder_.SetListener(this);
}

// rtc::MessageHandler's destructor removes the pending reposts from every
// queue, even when the repost thread is gone already.
RSfecReceiver::~RSfecReceiver() = default;

void RSfecReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  const bool rebuilt = packet.fec_recovery_marker() == RtpPacketReceived::kRecoveredByFec;
  // Plain-header groups never overlap: a rebuilt packet cannot complete
  // another group.
  if (!extended_header_ && rebuilt) return;
  OnRtpPacketInternal(packet, /*from_message=*/false);
}

void RSfecReceiver::OnRtpPacketInternal(const RtpPacketReceived& packet, bool from_message) {
  const bool rebuilt = packet.fec_recovery_marker() == RtpPacketReceived::kRecoveredByFec;
  if (rebuilt) {
    if (!repost_) {
      // The count rises on each rebuilt packet and resets on each original one. With a limit of 5,
      // the first five rebuilt packets in a row are filed and the sixth is dropped.
      if (run_count_++ >= run_limit_) {
        RTC_LOG(LS_INFO) << "[RSFEC] Continue Decode More Than " << run_limit_
                         << " Time For Packet Ssrc:" << packet.Ssrc() << " Ignore It";
        return;
      }
    } else if (!from_message) {
      // The thread that first meets a rebuilt packet stays the repost target for the receiver's
      // life; with no current thread, the packet is dropped.
      if (repost_thread_ == nullptr) repost_thread_ = rtc::Thread::Current();
      if (repost_thread_ == nullptr) return;
      repost_thread_->Post(RTC_FROM_HERE, this, 0, new RSFEC::FECReDecodeMessage(packet));
      return;
    }
  } else {
    run_count_ = 0;
  }
  // Reposted packets arrive here from OnMessage and skip both the limit and a second post, so each
  // rebuilt packet is posted at most once.
  coder_.OnReceivedPacket(packet);
}

void RSfecReceiver::OnMessage(rtc::Message* msg) {
  RTC_CHECK(repost_thread_) << "worker_thread_";
  auto* message = static_cast<RSFEC::FECReDecodeMessage*>(msg->pdata);
  // Clearing pdata takes ownership of the message, which is deleted once its packet has been
  // filed.
  msg->pdata = nullptr;
  if (message != nullptr) OnRtpPacketInternal(message->packet, /*from_message=*/true);
  delete message;
}

void RSfecReceiver::OnRecoveredPacket(const uint8_t* packet, size_t length) {
  if (recovered_packet_receiver_ != nullptr) {
    recovered_packet_receiver_->OnRecoveredPacket(packet, length);
  }
}

}  // namespace vrtc
