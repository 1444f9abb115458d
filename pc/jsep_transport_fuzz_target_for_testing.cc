/*
 * Two fuzz entry points and their seed inputs. FeedRemoteDescription reads the first byte as the
 * SDP type and bundle policy, parses the rest as SDP, and builds a JsepTransportController over
 * the fake ICE, DTLS and SCTP factories. If the type is not an offer, it sets a local offer first,
 * then applies the remote description, adds the candidates it carries and reads stats.
 * FeedDatagramRtpTransport reads the input as a run of operations, each with a one-byte code, a
 * two-byte big-endian length and a body, and drives a DatagramRtpTransport with them. The two seed
 * functions write inputs in exactly these layouts.
 */
#include "pc/jsep_transport_fuzz_target_for_testing.h"

#include <memory>
#include <utility>

#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "pc/datagram_rtp_transport.h"
#include "pc/datagram_transport_fakes_for_testing.h"
#include "pc/jsep_session_description.h"
#include "pc/jsep_transport_controller.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/thread.h"

namespace vrtc {

namespace {

// One fixed ICE password shared by every section of every generated description.
constexpr char kPwd[] = "PASSWORDPASSWORDPASSWORD";
// Used both to register the extension on the fuzzed DatagramRtpTransport and to write it into seed
// packets, so the transport recognises the seed packets' extension.
constexpr int kTransportSequenceNumberId = 3;

// Builds three bundled sections: mid 0 is Opus audio, mid 1 is VP8 video and mid 2 is SCTP data
// with qzsctp set. Each has rtcp-mux and its own transport info with the given ufrag, kPwd, full
// ICE mode and setup role. The same builder makes the local offer (ACTPASS) and the seed answers
// (ACTIVE or PASSIVE).
std::unique_ptr<rtcmedia::SessionDescription> Description(rtcmedia::SetupRole role,
                                                          const std::string& ufrag) {
  auto description = std::make_unique<rtcmedia::SessionDescription>();
  rtcmedia::SectionGroup bundle("BUNDLE");
  for (const char* mid : {"0", "1", "2"}) {
    std::unique_ptr<rtcmedia::MediaContentDescription> media;
    rtcmedia::ContentProtocol protocol = rtcmedia::ContentProtocol::kRtp;
    if (mid[0] == '0') {
      auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
      audio->AddCodec(rtcmedia::AudioCodec(111, "opus", 48000, 0, 2));
      media = std::move(audio);
    } else if (mid[0] == '1') {
      auto video = std::make_unique<rtcmedia::VideoContentDescription>();
      video->AddCodec(rtcmedia::VideoCodec(100, "VP8"));
      media = std::move(video);
    } else {
      auto sctp = std::make_unique<rtcmedia::SctpDataContentDescription>();
      sctp->set_use_qzsctp(true);
      media = std::move(sctp);
      protocol = rtcmedia::ContentProtocol::kSctp;
    }
    // SCTP sections get the DTLS/SCTP profile and the others the SAVPF RTP profile, matching the
    // protocol chosen above.
    media->SetProtocol(protocol == rtcmedia::ContentProtocol::kSctp ? "UDP/DTLS/SCTP"
                                                                     : "UDP/TLS/RTP/SAVPF");
    media->SetRtcpMux(true);
    description->AppendSection(mid, protocol, std::move(media));
    description->AppendTransportInfo(rtcmedia::TransportInfo(
        mid, rtcmedia::TransportDescription({}, ufrag, kPwd, rtcmedia::ICEMODE_FULL, role,
                                            nullptr, {})));
    bundle.AppendName(mid);
  }
  description->AppendGroup(bundle);
  return description;
}

// Produces the op layout that FeedDatagramRtpTransport parses. For example, code 6 with a one-byte
// body 0x01 becomes the four bytes 06 00 01 01.
std::string DatagramOp(uint8_t code, const std::string& body) {
  std::string op(1, static_cast<char>(code));
  op.push_back(static_cast<char>(body.size() >> 8));
  op.push_back(static_cast<char>(body.size() & 0xFF));
  return op + body;
}

// Serialises an RTP packet with payload type 111 and a 10-byte payload. Its transport sequence
// number sits at kTransportSequenceNumberId, the ID the fuzzed transport registers.
std::string RtpWithTransportSequenceNumber(uint16_t number) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(kTransportSequenceNumberId);
  RtpPacket packet(&map);
  packet.SetPayloadType(111);
  packet.SetSsrc(0x1234);
  packet.SetExtension<TransportSequenceNumber>(number);
  packet.SetPayloadSize(10);
  return std::string(reinterpret_cast<const char*>(packet.data()), packet.size());
}

}  // namespace

// Empty input is rejected. Byte 0 chooses two things: its value mod 3 picks answer, pranswer or
// offer, and bit 0x10 picks max-bundle over balanced. So 0x12 (18) gives an answer with
// max-bundle, and 0x00 gives an answer with balanced. Returns whether the remote description
// applied; parse failures return false before any controller exists.
bool FeedRemoteDescription(const uint8_t* data, size_t size) {
  if (size < 1) return false;
  // Created once and kept for the life of the process, so rtc::Thread::Current() returns a usable
  // thread on every call.
  static rtc::AutoThread* const thread = new rtc::AutoThread();
  (void)thread;
  const SdpType types[] = {SdpType::kAnswer, SdpType::kPrAnswer, SdpType::kOffer};
  const SdpType type = types[data[0] % 3];
  JsepSessionDescription remote(type);
  SdpReadError error;
  if (!SdpToSessionDescription(std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                               &remote, &error)) {
    return false;
  }
  rtcmedia::FakeJsepTransportFactory transports;
  rtcmedia::FakeSctpTransportFactory sctp;
  JsepTransportController::Settings settings;
  settings.transport_factory = &transports;
  settings.sctp_factory = &sctp;
  settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
  settings.bundle_policy = data[0] & 0x10 ? PeerConnectionInterface::kBundlePolicyMaxBundle
                                          : PeerConnectionInterface::kBundlePolicyBalanced;
  JsepTransportController controller(rtc::Thread::Current(), rtc::Thread::Current(), nullptr,
                                     nullptr, settings);
  std::unique_ptr<rtcmedia::SessionDescription> offer =
      Description(rtcmedia::CONNECTIONROLE_ACTPASS, "LOCL");
  // An answer or pranswer needs a pending local offer to answer. A remote offer is applied with no
  // local description.
  if (type != SdpType::kOffer) controller.SetLocalDescription(SdpType::kOffer, offer.get());
  // Candidates and stats below are exercised even when applying the description failed.
  const bool applied = controller.SetRemoteDescription(type, remote.description(), false).ok();
  // Candidates the description carried, as the peer connection would add
  // them.
  for (size_t i = 0; i < remote.media_section_count(); ++i) {
    const IceCandidateCollection* collection = remote.candidates_at(i);
    if (collection == nullptr) continue;
    for (size_t j = 0; j < collection->count(); ++j) {
      const IceCandidateInterface* candidate = collection->at(j);
      // Adds one candidate per call, under the mid it was parsed with.
      controller.AddRemoteCandidates(candidate->sdp_mid(), {candidate->candidate()});
    }
  }
  rtcmedia::TransportStats stats;
  // Stats for mid "0" are requested only to run that code path; the result is ignored.
  controller.GetStats("0", &stats);
  return applied;
}

void FeedDatagramRtpTransport(const uint8_t* data, size_t size) {
  // The ICE fake is never linked, so anything the transport sends through it is counted and
  // dropped.
  rtcmedia::FakeJsepIceTransport ice("fuzz", 1);
  FakeDatagramTransport datagram("p");
  DatagramRtpTransport transport(
      {RtpExtension(RtpExtension::kTransportSequenceNumberUri, kTransportSequenceNumberId)}, &ice,
      &datagram);
  size_t at = 0;
  // Each op needs its full three-byte header. One or two trailing bytes are ignored.
  while (at + 3 <= size) {
    const uint8_t code = data[at];
    size_t length = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    // Clamps the length to what remains. For example, with 5 bytes of input and a header claiming
    // 10, the body is the final 2 bytes.
    if (length > size - at) length = size - at;
    const uint8_t* body = data + at;
    at += length;
    uint64_t value = 0;
    // Reads up to the first 8 body bytes as a big-endian number. An empty body gives 0.
    for (size_t i = 0; i < length && i < 8; ++i) value = (value << 8) | body[i];
    // Codes of 6 and above that leave remainder 6 all take the default branch and set the datagram
    // transport's state.
    switch (code % 7) {
      case 0:
        transport.OnDatagramReceived(body, length);
        break;
      case 1: {
        rtc::CopyOnWriteBuffer packet(body, length);
        transport.TransmitRtp(&packet, rtc::PacketOptions(), 0);
        break;
      }
      case 2: {
        rtc::CopyOnWriteBuffer packet(body, length);
        transport.TransmitRtcp(&packet, rtc::PacketOptions(), 0);
        break;
      }
      case 3:
        transport.OnDatagramSent(static_cast<int64_t>(value & 0xFF));
        break;
      case 4:
        // The first value is the low byte and the second is the remaining higher bytes. A body of
        // 00 00 00 00 10 00 00 00 reads as 0x10000000, which splits into 0 and 0x100000.
        transport.OnDatagramAcked(
            {static_cast<int64_t>(value & 0xFF), static_cast<int64_t>(value >> 8)});
        break;
      case 5:
        transport.OnDatagramLost(static_cast<int64_t>(value & 0xFF));
        break;
      default:
        // Only the three values 0, 1 and 2 are ever cast to MediaTransportState.
        datagram.SetState(static_cast<MediaTransportState>(value % 3));
        break;
    }
  }
}

// For each of the ACTIVE and PASSIVE answers this adds three seeds: prefix 0x00 (answer,
// balanced), prefix 0x12 (answer, max-bundle) and, when mid 0 is found, a balanced variant
// carrying one host candidate. That gives six seeds.
std::vector<std::string> RemoteDescriptionSeeds() {
  std::vector<std::string> seeds;
  for (rtcmedia::SetupRole role : {rtcmedia::CONNECTIONROLE_ACTIVE,
                                   rtcmedia::CONNECTIONROLE_PASSIVE}) {
    JsepSessionDescription answer(SdpType::kAnswer);
    answer.TakeDescription(Description(role, "RMTE"), "1", "1");
    const std::string sdp = SessionDescriptionToSdp(answer);
    seeds.push_back(std::string(1, '\0') + sdp);
    seeds.push_back(std::string(1, '\x12') + sdp);
    // With a candidate line for the bundle transport.
    const size_t mid_line = sdp.find("a=mid:0\r\n");
    if (mid_line != std::string::npos) {
      std::string with_candidate = sdp;
      with_candidate.insert(mid_line,
                            "a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host\r\n");
      seeds.push_back(std::string(1, '\0') + with_candidate);
    }
  }
  return seeds;
}

// One run in the FeedDatagramRtpTransport layout. It sets the state with value 1 and transmits RTP
// with sequence numbers 7 and 8. It marks datagram 0 sent, then sends two acks: (0, 0x100000) and
// (1, 0). Finally it transmits an 8-byte RTCP body, receives RTP with sequence 9 and reports
// datagram 1 lost.
std::vector<std::string> DatagramSeeds() {
  std::string run = DatagramOp(6, std::string(1, '\x01'));
  run += DatagramOp(1, RtpWithTransportSequenceNumber(7));
  run += DatagramOp(1, RtpWithTransportSequenceNumber(8));
  run += DatagramOp(3, std::string(1, '\0'));
  run += DatagramOp(4, std::string("\x00\x00\x00\x00\x10\x00\x00\x00", 8));
  run += DatagramOp(4, std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8));
  run += DatagramOp(2, std::string("\x80\xc8\x00\x01\x00\x00\x00\x01", 8));
  run += DatagramOp(0, RtpWithTransportSequenceNumber(9));
  run += DatagramOp(5, std::string(1, '\x01'));
  return {run};
}

}  // namespace vrtc
