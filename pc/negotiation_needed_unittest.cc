// The negotiation-needed rules over a table of description states. The
// expected answers are read off the "check if negotiation is needed" steps
// of the W3C peer-connection standard, not off the code.
#include "pc/negotiation_needed.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

using Dir = RtpTransceiverDirection;

// One section of a built test description: its mid, direction, optional stream ids, and whether it
// is rejected or a data section.
struct Section {
  std::string mid;
  Dir direction;
  std::vector<std::string> stream_ids;  // one stream carrying these ids; none when empty
  bool rejected = false;
  // A data section ignores direction and stream ids and is built as an SCTP section.
  bool data = false;
};

// Builds a description holding the sections in order; an empty list still yields a description,
// only with no sections, which the table relies on when has_local or has_remote is true with no
// sections.
std::unique_ptr<rtcmedia::SessionDescription> Describe(const std::vector<Section>& sections) {
  auto description = std::make_unique<rtcmedia::SessionDescription>();
  for (const Section& section : sections) {
    if (section.data) {
      description->AppendSection(section.mid, rtcmedia::ContentProtocol::kSctp, section.rejected,
                                 std::make_unique<rtcmedia::SctpDataContentDescription>());
      continue;
    }
    auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
    audio->SetDirection(section.direction);
    if (!section.stream_ids.empty()) {
      rtcmedia::StreamParams stream;
      stream.id = "track";
      stream.stream_ids = section.stream_ids;
      // Each stream gets SSRC 1; the rules under test read only whether streams exist and their
      // stream ids.
      stream.ssrcs = {1};
      audio->AddStream(stream);
    }
    description->AppendSection(section.mid, rtcmedia::ContentProtocol::kRtp, section.rejected, std::move(audio));
  }
  return description;
}

TEST(DirectionTest, ReverseSwapsOnlySendOnlyAndReceiveOnly) {
  EXPECT_EQ(ReverseDirection(Dir::kSendOnly), Dir::kRecvOnly);
  EXPECT_EQ(ReverseDirection(Dir::kRecvOnly), Dir::kSendOnly);
  EXPECT_EQ(ReverseDirection(Dir::kSendRecv), Dir::kSendRecv);
  EXPECT_EQ(ReverseDirection(Dir::kInactive), Dir::kInactive);
  // Each helper is checked on one direction it includes here and on one it excludes below.
  EXPECT_TRUE(DirectionHasSend(Dir::kSendOnly) && DirectionHasRecv(Dir::kRecvOnly));
  EXPECT_FALSE(DirectionHasSend(Dir::kInactive) || DirectionHasRecv(Dir::kSendOnly));
}

TEST(NegotiationNeededTest, FollowsTheW3CRulesOverATableOfStates) {
  using T = NegotiationState::Transceiver;
  // The common transceiver: mid "0", not stopped, sendrecv, sending stream "s", which matches a
  // local section "0" carrying stream "s".
  const T sendrecv_s{std::string("0"), false, Dir::kSendRecv, {"s"}};
  // One row per state: has_local and has_remote decide whether the built descriptions are handed
  // over at all, ice_restart and sctp_channels set the matching flags, and needed is the expected
  // answer. Worked: "offer: answered with less, still as asked" has local sendrecv with "s",
  // remote recvonly, transceiver sendonly; the stream ids match, and sendonly is the reverse of
  // recvonly, so nothing is needed. In "stopped, never negotiated" the local description has no
  // section "0", so the stopped transceiver needs nothing.
  struct Case {
    const char* name;
    bool has_local;
    bool local_is_offer;
    std::vector<Section> local;
    bool has_remote;
    std::vector<Section> remote;
    std::vector<T> transceivers;
    bool ice_restart;
    bool sctp_channels;
    bool needed;
  } cases[] = {
      {"nothing negotiated yet", false, true, {}, false, {}, {}, false, false, true},
      {"an ICE restart is pending", true, true, {}, true, {}, {}, true, false, true},
      {"all in place after an offer", true, true, {{"0", Dir::kSendRecv, {"s"}}}, true,
       {{"0", Dir::kSendRecv, {"r"}}}, {sendrecv_s}, false, false, false},
      {"SCTP channels without a data section", true, true, {}, true, {}, {}, false, true, true},
      {"SCTP channels with a data section", true, true, {{"d", Dir::kSendRecv, {}, false, true}}, true,
       {{"d", Dir::kSendRecv, {}, false, true}}, {}, false, true, false},
      {"a transceiver without a section", true, true, {}, true, {}, {T{std::string("1"), false, Dir::kSendRecv, {}}},
       false, false, true},
      {"a transceiver without a mid", true, true, {}, true, {}, {T{absl::nullopt, false, Dir::kSendRecv, {}}}, false,
       false, true},
      {"sending, the section carries no stream", true, true, {{"0", Dir::kSendRecv, {}}}, true,
       {{"0", Dir::kSendRecv, {}}}, {sendrecv_s}, false, false, true},
      {"sending, other stream ids", true, true, {{"0", Dir::kSendRecv, {"t"}}}, true,
       {{"0", Dir::kSendRecv, {}}}, {sendrecv_s}, false, false, true},
      {"offer: direction changed", true, true, {{"0", Dir::kSendRecv, {"s"}}}, true,
       {{"0", Dir::kSendRecv, {}}}, {T{std::string("0"), false, Dir::kRecvOnly, {"s"}}}, false, false, true},
      {"offer: answered with less, still as asked", true, true, {{"0", Dir::kSendRecv, {"s"}}}, true,
       {{"0", Dir::kRecvOnly, {}}}, {T{std::string("0"), false, Dir::kSendOnly, {"s"}}}, false, false, false},
      {"offer: no remote section", true, true, {{"0", Dir::kSendRecv, {"s"}}}, true, {}, {sendrecv_s}, false, false,
       true},
      {"offer: no remote description", true, true, {{"0", Dir::kSendRecv, {"s"}}}, false, {}, {sendrecv_s}, false,
       false, true},
      {"answer: as the offer allows", true, false, {{"0", Dir::kRecvOnly, {}}}, true,
       {{"0", Dir::kSendOnly, {"r"}}}, {T{std::string("0"), false, Dir::kRecvOnly, {}}}, false, false, false},
      {"answer: wants to send, the answer carries no stream", true, false, {{"0", Dir::kRecvOnly, {}}}, true,
       {{"0", Dir::kSendOnly, {"r"}}}, {sendrecv_s}, false, false, true},
      {"answer: the transceiver wants more now", true, false, {{"0", Dir::kInactive, {}}}, true,
       {{"0", Dir::kSendOnly, {"r"}}}, {T{std::string("0"), false, Dir::kRecvOnly, {}}}, false, false, true},
      {"answer: no remote description", true, false, {{"0", Dir::kSendRecv, {"s"}}}, false, {}, {sendrecv_s}, false,
       false, true},
      {"stopped, its section still live", true, true, {{"0", Dir::kSendRecv, {"s"}}}, true,
       {{"0", Dir::kSendRecv, {}}}, {T{std::string("0"), true, Dir::kSendRecv, {"s"}}}, false, false, true},
      {"stopped, rejected locally", true, true, {{"0", Dir::kInactive, {}, true}}, true,
       {{"0", Dir::kInactive, {}}}, {T{std::string("0"), true, Dir::kSendRecv, {"s"}}}, false, false, false},
      {"stopped, rejected remotely", true, true, {{"0", Dir::kSendRecv, {"s"}}}, true,
       {{"0", Dir::kInactive, {}, true}}, {T{std::string("0"), true, Dir::kSendRecv, {"s"}}}, false, false, false},
      {"stopped, never negotiated", true, true, {}, true, {}, {T{std::string("0"), true, Dir::kSendRecv, {}}}, false,
       false, false},
  };
  // Both descriptions are built for every row, even when the row hands over neither.
  for (const Case& c : cases) {
    std::unique_ptr<rtcmedia::SessionDescription> local = Describe(c.local);
    std::unique_ptr<rtcmedia::SessionDescription> remote = Describe(c.remote);
    NegotiationState state;
    state.ice_credentials_to_replace = c.ice_restart;
    state.current_local = c.has_local ? local.get() : nullptr;
    state.current_local_is_offer = c.local_is_offer;
    state.current_remote = c.has_remote ? remote.get() : nullptr;
    // The remote is always the current remote, so the table never has a pending remote description
    // distinct from the current one, and the answer rows read the offer from that same
    // description.
    state.remote = state.current_remote;
    state.has_sctp_data_channels = c.sctp_channels;
    state.transceivers = c.transceivers;
    // The row name is streamed with each failure to say which state broke.
    EXPECT_EQ(IsNegotiationNeeded(state), c.needed) << c.name;
  }
}

}  // namespace
}  // namespace vrtc
