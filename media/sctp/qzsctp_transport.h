// rtcmedia::QzSctpTransport: the data-channel transport of a data section,
// carrying QZSctp packets over the section's DTLS (or crypto) transport. It
// owns one QZSctp handler, ticks it every 20 ms on the network thread, and
// signals ready-to-send once the association is up.
//
//   rtcmedia::QzSctpTransport sctp(network_thread, dtls_transport);
//   sctp.SignalReadyToSend.connect(this, &Peer::OnReady);
//   sctp.SignalMessageReceived.connect(this, &Peer::OnMessage);
//   sctp.Start(5000, 5000, 262144);
//   ...
//   rtcmedia::SendDataResult result;
//   sctp.SendData(params, payload, &result);
//
// Every message is delivered reliably, whatever the retransmission limits
// say. All calls are made on the network thread (Start may come from any).
// A message above kMaxMessageSize is refused as an error, not as blocked.
//
// After a blocked send, ready-to-send is raised again (at a later tick, once
// the association takes messages): the channels above queue blocked messages
// and only retry on that signal, which would otherwise come once only.
#ifndef MEDIA_SCTP_QZSCTP_TRANSPORT_H_
#define MEDIA_SCTP_QZSCTP_TRANSPORT_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "media/sctp/qzsctp/qzsctp_handler.h"
#include "media/sctp/sctp_transport_internal.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/sigslot.h"

class VexoGlobalConfig;

namespace rtc {
class PacketTransportInternal;
class Thread;
}  // namespace rtc

namespace rtcmedia {

class QzSctpTransport : public SctpTransportInternal,
                        public rtc::MessageHandler,
                        public sigslot::has_slots<>,
                        public QZSctp::HandlerListener {
 public:
  static constexpr int kMaxMessageSize = kSctpMaxMessageSize;
  static constexpr uint64_t kSendCacheLimit = 0xA00000;

  // `transport` (may be null) and `config` (null: the process-wide
  // configuration) are not owned. `clock` drives the handler's time.
  QzSctpTransport(rtc::Thread* network_thread, rtc::PacketTransportInternal* transport,
                  const VexoGlobalConfig* config = nullptr,
                  const rtc::MonotonicClock* clock = rtc::MonotonicClock::System());
  ~QzSctpTransport() override;

  // SctpTransportInternal.
  void AttachDtlsTransport(rtc::PacketTransportInternal* transport) override;
  bool Start(int local_port, int remote_port, int max_message_size) override;
  bool AddStream(int sid) override;
  bool RemoveStream(int sid) override;
  bool SendData(const SendDataParams& params, const rtc::CopyOnWriteBuffer& payload,
                SendDataResult* result) override;
  bool IsReadyToSend() const override { return ready_; }
  int GetMaxMessageSize() const override { return kMaxMessageSize; }
  absl::optional<int> GetMaxOutboundStreams() const override { return absl::nullopt; }
  absl::optional<int> GetMaxInboundStreams() const override { return absl::nullopt; }
  void SetDebugName(const std::string& name) override { debug_name_ = name; }

  // rtc::MessageHandler: the periodic tick.
  void OnMessage(rtc::Message* message) override;

  // QZSctp::HandlerListener.
  void OnSendPacket(const uint8_t* data, size_t size, int64_t now_ms) override;
  void OnRecvFrame(uint32_t stream_id, const uint8_t* data, size_t size,
                   const QZSctp::FrameParams& params) override;
  void OnRemoteRecvSuccess(uint32_t stream_id, uint16_t first_seq, uint16_t last_seq,
                           int64_t delay_ms) override;
  void OnHandlerConnected() override;
  QZSctp::HandlerConfig GetHandlerConfig() override;

  // For tests and statistics.
  const QZSctp::Handler* handler() const { return handler_.get(); }
  bool weak_tick() const { return weak_tick_; }
  uint64_t messages_sent() const { return messages_sent_; }
  uint64_t messages_acked() const { return messages_acked_; }

 private:
  void ConnectTransportSignals();
  void DisconnectTransportSignals();
  void OnWritableState(rtc::PacketTransportInternal* transport);
  void OnReadPacket(rtc::PacketTransportInternal* transport, const char* data, size_t size,
                    const int64_t& packet_time_us, int flags);
  void ReportDelays(int64_t now_ms);

  rtc::Thread* const network_thread_;
  rtc::PacketTransportInternal* transport_ = nullptr;
  const VexoGlobalConfig* const config_;
  const rtc::MonotonicClock* const clock_;
  std::unique_ptr<QZSctp::Handler> handler_;
  bool ready_ = false;
  bool started_ = false;
  bool writable_seen_ = false;
  // A send was refused; ready-to-send is raised again once the association
  // can take messages, so that queued messages are not stranded.
  bool blocked_ = false;
  bool weak_tick_ = false;
  bool signal_trace_ = false;
  std::string debug_name_;

  uint64_t messages_sent_ = 0;
  uint64_t messages_acked_ = 0;
  int64_t total_ack_delay_ = 0;
  int64_t period_acked_ = 0;
  int64_t period_delay_ = 0;
  int64_t period_max_delay_ = 0;
  int64_t last_report_ = 0;
};

}  // namespace rtcmedia

#endif  // MEDIA_SCTP_QZSCTP_TRANSPORT_H_
