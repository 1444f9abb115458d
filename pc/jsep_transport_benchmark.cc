// The per-packet paths of the datagram extension beside a bare plain RTP
// send in the same run: sending a 1200-byte RTP packet with a transport-wide
// sequence number through vrtc::RtpTransport::TransmitRtp and through the
// datagram RTP transport (the extension is taken off; the datagram then
// reported lost), and the full cycle with the acknowledgement turned into
// transport-wide feedback. The goal (a guess) is within 2x of the bare send.
//
// And what a peer can make the controller spend: an offer and an answer of N
// sections in one BUNDLE group, applied over scriptable ICE and DTLS
// transports, for N up to 2048.
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "pc/datagram_rtp_transport.h"
#include "pc/jsep_transport_controller.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "pc/rtp_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace {

// Extension id under which Packet writes the transport-wide sequence number; the datagram
// transports below are built with the same id, so the extension they look for is the one the
// packet carries.
constexpr int kTsnId = 3;

// Builds one serialized RTP packet of exactly 1200 bytes; the argument is used both as the RTP
// sequence number and as the transport-wide sequence number.
rtc::CopyOnWriteBuffer Packet(uint16_t transport_seq) {
  vrtc::RtpHeaderExtensionMap map;
  map.Register<vrtc::TransportSequenceNumber>(kTsnId);
  vrtc::RtpPacket packet(&map);
  packet.SetPayloadType(111);
  packet.SetSequenceNumber(transport_seq);
  packet.SetSsrc(0x11223344);
  packet.SetExtension<vrtc::TransportSequenceNumber>(transport_seq);
  // Set last because headers_size() grows once the extension is written; with a header of H bytes
  // the payload is 1200 - H, so header plus payload comes to 1200.
  packet.SetPayloadSize(1200 - packet.headers_size());
  return packet.Buffer();
}

// Takes every datagram and keeps nothing.
class DiscardingDatagramTransport : public vrtc::DatagramTransportInterface {
 public:
  void Connect(rtcmedia::IceTransportInternal*) override {}
  std::string GetTransportParameters() const override { return ""; }
  // Large enough for the 1200-byte packets that Packet builds.
  size_t GetLargestDatagramSize() const override { return 1500; }
  void SetDatagramSink(vrtc::DatagramSinkInterface*) override {}
  void SetTransportStateCallback(vrtc::MediaTransportStateCallback*) override {}
  // Adds the datagram's size to the running total and reports success every time, so the sender's
  // path runs to its end with no network work behind it.
  vrtc::RTCError SendDatagram(const uint8_t*, size_t size, int64_t) override {
    bytes += size;
    return vrtc::RTCError::OK();
  }
  vrtc::RTCError OpenDataStream(int) override { return vrtc::RTCError::OK(); }
  vrtc::RTCError SendData(int, const vrtc::SendDataParams&, const rtc::CopyOnWriteBuffer&) override {
    return vrtc::RTCError::OK();
  }
  vrtc::RTCError CloseDataStream(int) override { return vrtc::RTCError::OK(); }
  void SetSink(vrtc::DataChannelSink*) override {}
  // Reports ready at all times.
  bool IsReadyToSend() const override { return true; }
  size_t bytes = 0;
};

// Slot for SignalRtcpReceived that adds up the size of each RTCP packet it is handed; the ack
// benchmark checks the total afterwards to prove feedback was built.
struct FeedbackCounter : public sigslot::has_slots<> {
  void On(rtc::CopyOnWriteBuffer* packet, int64_t) { bytes += packet->size(); }
  size_t bytes = 0;
};

// Baseline: an RtpTransport with RTCP mux on, attached only to a fake ICE transport, sends the
// same buffer once per iteration. Items processed equal iterations, so the report reads as packets
// per second.
void BM_RtpTransportTransmitRtp(benchmark::State& state) {
  rtcmedia::FakeJsepIceTransport ice("bench", 1);
  ice.SetWritable(true);
  vrtc::RtpTransport transport(/*rtcp_mux_enabled=*/true);
  transport.AttachRtpPacketTransport(&ice);
  rtc::CopyOnWriteBuffer packet = Packet(1);
  for (auto _ : state) {
    // DoNotOptimize keeps the result live, so the compiler cannot drop the call.
    bool sent = transport.TransmitRtp(&packet, rtc::PacketOptions(), 0);
    benchmark::DoNotOptimize(sent);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtpTransportTransmitRtp);

// One iteration is a send through DatagramRtpTransport into the discarding transport, followed by
// a loss report. The loop reports ids 0, 1, 2, ... in step with the sends.
void BM_DatagramRtpTransportSend(benchmark::State& state) {
  rtcmedia::FakeJsepIceTransport ice("bench", 1);
  DiscardingDatagramTransport datagram;
  vrtc::DatagramRtpTransport transport(
      {vrtc::RtpExtension(vrtc::RtpExtension::kTransportSequenceNumberUri, kTsnId)}, &ice,
      &datagram);
  rtc::CopyOnWriteBuffer packet = Packet(1);
  // Id handed to OnDatagramLost; it grows by one with each send.
  int64_t id = 0;
  for (auto _ : state) {
    bool sent = transport.TransmitRtp(&packet, rtc::PacketOptions(), 0);
    benchmark::DoNotOptimize(sent);
    transport.OnDatagramLost(id++);  // keeps the pending map at one entry
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatagramRtpTransportSend);

// One iteration is a send followed by an acknowledgement of the same id, 1 ms later than the
// previous one. Any feedback produced reaches FeedbackCounter through SignalRtcpReceived.
void BM_DatagramRtpTransportSendAckFeedback(benchmark::State& state) {
  rtcmedia::FakeJsepIceTransport ice("bench", 1);
  DiscardingDatagramTransport datagram;
  vrtc::DatagramRtpTransport transport(
      {vrtc::RtpExtension(vrtc::RtpExtension::kTransportSequenceNumberUri, kTsnId)}, &ice,
      &datagram);
  FeedbackCounter feedback;
  transport.SignalRtcpReceived.connect(&feedback, &FeedbackCounter::On);
  rtc::CopyOnWriteBuffer packet = Packet(1);
  int64_t id = 0;
  // The += inside the ack call yields the new value, so the first ack is {0, 1'001'000}, the
  // second {1, 1'002'000}, and so on.
  int64_t receive_us = 1'000'000;
  for (auto _ : state) {
    transport.TransmitRtp(&packet, rtc::PacketOptions(), 0);
    transport.OnDatagramAcked({id++, receive_us += 1000});
  }
  // With no feedback bytes after the whole run, the result is marked as an error instead of being
  // reported as a fast but empty cycle.
  if (feedback.bytes == 0) state.SkipWithError("no feedback was built");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatagramRtpTransportSendAckFeedback);

// Builds N RTP audio sections with rtcp-mux on, named "0" to "N-1". Each gets its own transport
// info with the same ICE credentials and the given DTLS role. Infos are appended in section order,
// so info i pairs with section i, as the controller indexes them. With bundle set, all N mids go
// into one BUNDLE group.
std::unique_ptr<rtcmedia::SessionDescription> Bundled(int sections, rtcmedia::SetupRole role,
                                                      bool bundle = true) {
  auto description = std::make_unique<rtcmedia::SessionDescription>();
  rtcmedia::SectionGroup bundle_group("BUNDLE");
  for (int i = 0; i < sections; ++i) {
    const std::string mid = std::to_string(i);
    auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
    audio->SetRtcpMux(true);
    description->AppendSection(mid, rtcmedia::ContentProtocol::kRtp, std::move(audio));
    description->AppendTransportInfo(rtcmedia::TransportInfo(
        mid, rtcmedia::TransportDescription({}, "UFRAG", "PASSWORDPASSWORDPASSWORD",
                                            rtcmedia::ICEMODE_FULL, role, nullptr, {})));
    bundle_group.AppendName(mid);
  }
  if (bundle) description->AppendGroup(bundle_group);
  return description;
}

// Times a whole offer/answer on a fresh controller for N = 16, 128, 1024 and 2048 (multiplier 8,
// end included). The descriptions are built once, but each iteration also constructs and destroys
// the factory and controller. Max-bundle makes the controller refuse any description without a
// BUNDLE group.
void BM_ApplyBundledOfferAndAnswer(benchmark::State& state) {
  // Logging is off, so log output stays out of the timing.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // A static AutoThread wraps the calling thread once per process, so rtc::Thread::Current() is
  // non-null for the controller; it is never deleted.
  static rtc::AutoThread* const thread = new rtc::AutoThread();
  (void)thread;
  const int sections = static_cast<int>(state.range(0));
  auto offer = Bundled(sections, rtcmedia::CONNECTIONROLE_ACTPASS);
  // An ACTIVE answer to an ACTPASS offer, each section with its own transport info.
  auto answer = Bundled(sections, rtcmedia::CONNECTIONROLE_ACTIVE);
  for (auto _ : state) {
    rtcmedia::FakeJsepTransportFactory transports;
    vrtc::JsepTransportController::Settings settings;
    settings.transport_factory = &transports;
    settings.bundle_policy = vrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
    // Signaling and network thread are both the current thread, so the controller's Invoke hops
    // are skipped and all work runs inline.
    vrtc::JsepTransportController controller(rtc::Thread::Current(), rtc::Thread::Current(),
                                             nullptr, nullptr, settings);
    // The && applies the answer only if the offer was accepted.
    bool ok = controller.SetLocalDescription(vrtc::SdpType::kOffer, offer.get()).ok() &&
              controller.SetRemoteDescription(vrtc::SdpType::kAnswer, answer.get(), false).ok();
    if (!ok) state.SkipWithError("description refused");
  }
  // Together with Complexity(), this lets the library fit the measured time against N over the
  // four sizes.
  state.SetComplexityN(sections);
}
BENCHMARK(BM_ApplyBundledOfferAndAnswer)->RangeMultiplier(8)->Range(16, 2048)->Complexity();

}  // namespace

namespace {

// A remote offer without BUNDLE: one transport per section, each creation
// followed by a pass over all transports' states.
void BM_ApplyUnbundledRemoteOffer(benchmark::State& state) {
  // Logging is off, so log output stays out of the timing.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  static rtc::AutoThread* const thread = new rtc::AutoThread();
  (void)thread;
  const int sections = static_cast<int>(state.range(0));
  // With no group, IsBundled is false for every section, so each of the N sections creates its own
  // transport stack.
  auto offer = Bundled(sections, rtcmedia::CONNECTIONROLE_ACTPASS, /*bundle=*/false);
  for (auto _ : state) {
    rtcmedia::FakeJsepTransportFactory transports;
    vrtc::JsepTransportController::Settings settings;
    settings.transport_factory = &transports;
    settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
    vrtc::JsepTransportController controller(rtc::Thread::Current(), rtc::Thread::Current(),
                                             nullptr, nullptr, settings);
    // Only a remote offer is applied; no local description is set first.
    if (!controller.SetRemoteDescription(vrtc::SdpType::kOffer, offer.get(), false).ok())
      state.SkipWithError("description refused");
  }
  state.SetComplexityN(sections);
}
// Same sizes as the bundled case (16, 128, 1024, 2048), so the two curves can be compared.
BENCHMARK(BM_ApplyUnbundledRemoteOffer)->RangeMultiplier(8)->Range(16, 2048)->Complexity();

}  // namespace
