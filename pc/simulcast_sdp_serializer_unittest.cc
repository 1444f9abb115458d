/*
 * Table-driven tests for reading and writing simulcast and rid values. Each case gives input text
 * and either the expected layers per direction or the exact error message. The print-back tests
 * check that written text reads back to an equal value, byte for byte where the input was already
 * in the writer's order.
 */
#include "pc/simulcast_sdp_serializer.h"

#include <string>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

using rtcmedia::RidDescription;
using rtcmedia::RidDirection;
using rtcmedia::SimulcastDescription;
using rtcmedia::SimulcastLayer;

// Renders a table as one bracketed group per alternative, with each RID followed by a space and
// each paused RID prefixed by '~'. Alternatives [1] and [2, paused 3] give "[1 ][2 ~3 ]", and an
// empty table gives "".
std::string Describe(const rtcmedia::SimulcastLayerTable& table) {
  std::string out;
  for (const auto& alternatives : table) {
    out += "[";
    for (const SimulcastLayer& layer : alternatives) {
      out += (layer.is_paused ? "~" : "") + layer.rid + " ";
    }
    out += "]";
  }
  return out;
}

TEST(SimulcastSdpSerializerTest, ReadSimulcast) {
  struct Case {
    const char* text;
    const char* send;  // null: an error is expected
    const char* receive;
    const char* error;
  };
  // "send a recv" has three words, so it fails the pair count before any direction is checked.
  // "Send a" passes the count but fails the case-sensitive direction match.
  const Case kCases[] = {
      {"send 1;2,~3", "[1 ][2 ~3 ]", "", nullptr},
      {"recv a send b", "[b ]", "[a ]", nullptr},
      {"send  a", "[a ]", "", nullptr},
      // RFC 8853 section 5.1 examples.
      {"send 1;2;3 recv 4", "[1 ][2 ][3 ]", "[4 ]", nullptr},
      {"recv 1;~2;3", "", "[1 ][~2 ][3 ]", nullptr},
      {"send 1,2;3,4", "[1 2 ][3 4 ]", "", nullptr},
      {"send a send b", nullptr, nullptr, "Valid values: send / recv."},
      {"Send a", nullptr, nullptr, "Valid values: send / recv."},
      {"send a foo b", nullptr, nullptr, "Valid values: send / recv."},
      {"send a recv", nullptr, nullptr, "Must have one or two <direction, streams> pairs."},
      {"", nullptr, nullptr, "Must have one or two <direction, streams> pairs."},
      {"send a;;b", nullptr, nullptr, "Simulcast alternative layer list is empty."},
      {"send a;", nullptr, nullptr, "Simulcast alternative layer list is empty."},
      {"send ~", nullptr, nullptr, "Rid must not be empty."},
      {"send a,,b", nullptr, nullptr, "Rid must not be empty."},
      {"send a recv b;,c", nullptr, nullptr, "Rid must not be empty."},
  };
  SimulcastSdpSerializer serializer;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    RTCErrorOr<SimulcastDescription> result = serializer.ReadSimulcast(c.text);
    // A null send string marks a case where only the error type and message are compared.
    if (!c.send) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(RTCErrorType::SYNTAX_ERROR, result.error().type());
      EXPECT_EQ(c.error, std::string(result.error().message()));
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(c.send, Describe(result.value().send_layers()));
    EXPECT_EQ(c.receive, Describe(result.value().receive_layers()));
  }
}

TEST(SimulcastSdpSerializerTest, SimulcastPrintsBack) {
  SimulcastSdpSerializer serializer;
  EXPECT_EQ("", serializer.WriteSimulcast(SimulcastDescription()));
  // RFC 8853 examples and our own; written send first.
  for (const char* text : {"send 1;2,~3", "send 1;2;3 recv 4", "recv 1;~2;3", "send 1,2;3,4",
                           "send f;h;q recv r1,r2"}) {
    RTCErrorOr<SimulcastDescription> read = serializer.ReadSimulcast(text);
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_EQ(text, serializer.WriteSimulcast(read.value()));
  }
  // Reading "recv a send b" and writing it back swaps the pairs, because the writer always puts
  // send first.
  EXPECT_EQ("send b recv a",
            serializer.WriteSimulcast(serializer.ReadSimulcast("recv a send b").value()));
}

TEST(SimulcastSdpSerializerTest, ReadRid) {
  SimulcastSdpSerializer serializer;
  RTCErrorOr<RidDescription> rid =
      serializer.ReadRid("f send pt=96,97;max-width=1280;max-height=720");
  ASSERT_TRUE(rid.ok()) << rid.error().message();
  EXPECT_EQ("f", rid.value().rid);
  EXPECT_EQ(RidDirection::kSend, rid.value().direction);
  EXPECT_EQ((std::vector<int>{96, 97}), rid.value().payload_types);
  EXPECT_EQ("1280", rid.value().restrictions.at("max-width"));
  EXPECT_EQ("720", rid.value().restrictions.at("max-height"));
  // The writer emits restrictions in name order, so max-height now precedes max-width; the text
  // differs from the input while the value is equal.
  EXPECT_EQ("f send pt=96,97;max-height=720;max-width=1280", serializer.WriteRid(rid.value()));

  rid = serializer.ReadRid("r recv x");
  ASSERT_TRUE(rid.ok());
  EXPECT_EQ(RidDirection::kReceive, rid.value().direction);
  // A restriction given without '=' is stored with an empty value and printed back as the bare
  // name.
  EXPECT_EQ("", rid.value().restrictions.at("x"));
  EXPECT_EQ("r recv x", serializer.WriteRid(rid.value()));

  struct Case {
    const char* text;
    std::string error;
  };
  // IsLegalRidName refuses both "abcdefghijklmnopq" and "a-b". "f send ;;" has only empty
  // restrictions, and "pt" and "pt=," both leave the payload list empty.
  const Case kCases[] = {
      {"f", "RID Description must contain <RID> <direction>."},
      {"f send a b", "Invalid RID Description format. Too many arguments."},
      {"abcdefghijklmnopq send", "Invalid RID value: abcdefghijklmnopq."},
      {"a-b send", "Invalid RID value: a-b."},
      {"f sendrecv", "Invalid RID direction. Supported values: send / recv."},
      {"f send ;;", "Invalid RID restriction list: ;;"},
      {"f send max-width=1280;pt=96", "Payload list must appear first in the restrictions."},
      {"f send pt=96;pt=97", "Multiple pt= found in RID Description."},
      {"f send pt=96,96", "Duplicate payload type in list: 96"},
      {"f send pt=x", "Invalid payload type: x"},
      {"f send pt", "Payload list must have at least one value."},
      {"f send pt=,", "Payload list must have at least one value."},
      {"f send a=1=2", "Invalid format for restriction: a=1=2"},
      {"f send =", "Invalid format for restriction: ="},
      {"f send x;x", "Duplicate restriction specified: x"},
  };
  for (const Case& c : kCases) {
    RTCErrorOr<RidDescription> result = serializer.ReadRid(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(RTCErrorType::SYNTAX_ERROR, result.error().type());
    EXPECT_EQ(c.error, std::string(result.error().message())) << c.text;
  }
}

// RFC 8851 example values (section 11 and 12) read and print back.
TEST(SimulcastSdpSerializerTest, RfcRidExamplesPrintBack) {
  SimulcastSdpSerializer serializer;
  for (const char* text : {
           "1 send pt=97;max-width=1280;max-height=720",
           "2 send pt=98",
           "3 send pt=99",
           "1 send max-width=1280;max-height=720",
           "1 recv pt=97;max-width=1920;max-height=1080;max-fps=30",
           "5 send pt=100,101,102,103",
           "7 recv max-br=64000;max-pps=100",
       }) {
    RTCErrorOr<RidDescription> read = serializer.ReadRid(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().message();
    // Each example must survive a write and re-read with an equal value, even where restriction
    // order changes.
    RTCErrorOr<RidDescription> again = serializer.ReadRid(serializer.WriteRid(read.value()));
    ASSERT_TRUE(again.ok()) << text;
    EXPECT_EQ(read.value(), again.value()) << text;
  }
  // Restrictions already in name order print back byte for byte.
  EXPECT_EQ("5 send pt=100,101,102,103",
            serializer.WriteRid(serializer.ReadRid("5 send pt=100,101,102,103").value()));
  // The input lists max-width first, so the written text comes back in name order instead.
  EXPECT_EQ("1 send pt=97;max-height=720;max-width=1280",
            serializer.WriteRid(
                serializer.ReadRid("1 send pt=97;max-width=1280;max-height=720").value()));
}

}  // namespace
}  // namespace vrtc
