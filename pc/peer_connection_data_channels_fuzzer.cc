// Control and data messages from the peer, as the data channel transport
// hands them to a peer connection's sink on the network thread: each record
// is a stream id, a message type and a payload, and OPEN messages among them
// create channels. After every input the transport is torn down and set up
// again, so channels do not pile up across inputs.
//
// Record layout: stream id (2 bytes, big endian), type (1 byte: 0 text,
// 1 binary, 2 control, anything else an unknown type), length (2 bytes, big
// endian), payload.
#include <stddef.h>
#include <stdint.h>

#include "pc/peer_connection_fixture_for_testing.h"
#include "rtc_base/logging.h"

namespace {

struct Harness {
  Harness() {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    fixture.Create(vrtc::PeerConnectionInterface::SdpSemantics::kUnifiedPlan);
  }
  vrtc::PeerConnectionFixture fixture;
  vrtc::RecordingDataChannelTransport transport;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  static Harness* harness = new Harness();
  vrtc::PeerConnectionFixture& f = harness->fixture;
  vrtc::PeerConnection* pc = f.pc();
  f.Run([&] {
    vrtc::PeerConnectionTestAccess::AttachDataChannelTransport(pc, &harness->transport, "data");
    // The client role, as the answerer of a first offer would have.
    vrtc::PeerConnectionTestAccess::AllocateSctpSids(pc, rtc::SSL_CLIENT);
  });
  f.network()->Invoke<void>(RTC_FROM_HERE, [&] {
    vrtc::DataChannelSink* sink = harness->transport.sink();
    sink->OnReadyToSend();
    size_t pos = 0;
    while (pos + 5 <= size) {
      const int sid = (data[pos] << 8) | data[pos + 1];
      const auto type = static_cast<vrtc::DataMessageType>(data[pos + 2]);
      size_t length = (static_cast<size_t>(data[pos + 3]) << 8) | data[pos + 4];
      pos += 5;
      if (length > size - pos) length = size - pos;
      sink->OnDataReceived(sid, type, rtc::CopyOnWriteBuffer(data + pos, length));
      pos += length;
    }
  });
  f.Flush();
  f.Run([&] {
    vrtc::PeerConnectionTestAccess::DestroyDataChannel(pc);
    f.observer().data_channels.clear();
    f.observer().events.clear();
  });
  // The free messages of the closed channels.
  f.Flush();
  return 0;
}
