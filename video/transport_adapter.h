// The on/off switch between a video receive stream's RTP/RTCP module and the
// transport its configuration names: while the stream is stopped nothing the
// module produces leaves, and starting again needs no new module.
//
//   vrtc::internal::TransportAdapter adapter(config.rtcp_send_transport);
//   module_config.outgoing_transport = &adapter;
//   adapter.Enable();   // on Start
//   adapter.Disable();  // on Stop
#ifndef VIDEO_TRANSPORT_ADAPTER_H_
#define VIDEO_TRANSPORT_ADAPTER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "api/call/transport.h"

namespace vrtc {
namespace internal {

class TransportAdapter : public Transport {
 public:
  // Starts disabled. `transport` is borrowed and may be null (then every
  // send fails even when enabled).
  explicit TransportAdapter(Transport* transport);
  ~TransportAdapter() override;

  // False without forwarding while disabled; otherwise the wrapped
  // transport's answer.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  // A send racing with Disable may still go out once: no lock is taken on
  // the send path.
  void Enable();
  void Disable();

 private:
  Transport* const transport_;
  std::atomic<bool> enabled_{false};
};

}  // namespace internal
}  // namespace vrtc

#endif  // VIDEO_TRANSPORT_ADAPTER_H_
