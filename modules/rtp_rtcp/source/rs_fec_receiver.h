// vrtc::RSfecReceiver: the receiving side of video RS FEC. The RS FEC receive
// stream hands it every packet of the FEC SSRC and of the protected SSRC; it
// files them into the group reassembly of RSFEC::RSFec and hands each rebuilt
// media packet to the call, which delivers it again (marked as recovered) so
// that it may complete further groups.
//
//   vrtc::RSfecReceiver receiver(fec_ssrc, media_ssrc, &call);
//   receiver.OnRtpPacket(packet);     // both SSRCs, one thread
//
// A rebuilt packet re-enters synchronously through the call. Plain headers
// never take it back (groups do not overlap); with extended headers a run
// limit bounds the recursion, or the repost switch defers each rebuilt packet
// to the thread's message queue.
#ifndef MODULES_RTP_RTCP_SOURCE_RS_FEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_RS_FEC_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"

namespace rtc {
class Thread;
}

namespace vrtc {

class RSfecReceiver : public RSFEC::RSFec::Listener, public rtc::MessageHandler {
 public:
  struct Settings {
    int header_form = 0;          // "enable_smart_fec" >= 1: extended
    bool repost = false;          // "audio_fec_decode_repost_it_ex"
    int64_t run_limit = 5;        // "audio_fec_decode_fec_recover_count"
    static Settings FromGlobalConfig();
  };

  RSfecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                RecoveredPacketReceiver* recovered_packet_receiver);
  // `clock` drives the reassembly's window and lifetimes; the process clock
  // when null.
  RSfecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                RecoveredPacketReceiver* recovered_packet_receiver, const Settings& settings,
                const rtc::MonotonicClock* clock = nullptr);
  // Pending reposts are removed from the queue with the handler.
  ~RSfecReceiver() override;
  RSfecReceiver(const RSfecReceiver&) = delete;
  RSfecReceiver& operator=(const RSfecReceiver&) = delete;

  void OnRtpPacket(const RtpPacketReceived& packet);
  void OnMessage(rtc::Message* msg) override;
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override;

  const RSFEC::RSFec& coder() const { return coder_; }

 private:
  void OnRtpPacketInternal(const RtpPacketReceived& packet, bool from_message);

  const bool extended_header_;
  const bool repost_;
  int64_t run_count_ = 0;
  const int64_t run_limit_;
  rtc::Thread* repost_thread_ = nullptr;
  RSFEC::RSFec coder_;
  RecoveredPacketReceiver* const recovered_packet_receiver_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RS_FEC_RECEIVER_H_
