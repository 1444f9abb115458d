/*
 * Checks the data-channel OPEN and OPEN_ACK helpers byte by byte. It covers how the ordered flag
 * and the retransmission limits become the channel type and the 32-bit parameter, the bounds the
 * 16-bit length fields put on label and protocol, one whole message written and read back, how
 * each channel type reads, the warning at each point where a truncated message stops, and the
 * one-byte OPEN_ACK. Messages are either made with MakeOpenMessage and inspected through the Bytes
 * copy, or built from raw bytes with Buffer and handed to the readers.
 */
#include "pc/sctp_utils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Copies the payload's bytes into a vector, so a whole message can be compared with EXPECT_EQ
// against a vector literal.
std::vector<uint8_t> Bytes(const rtc::CopyOnWriteBuffer& buffer) {
  return std::vector<uint8_t>(buffer.cdata(), buffer.cdata() + buffer.size());
}

// Wraps raw bytes as a payload, so hand-built and truncated messages can reach the readers.
rtc::CopyOnWriteBuffer Buffer(const std::vector<uint8_t>& bytes) {
  return rtc::CopyOnWriteBuffer(bytes.data(), bytes.size());
}

TEST(SctpOpenMessageTest, WritesTheChannelTypeAndParameter) {
  struct Case {
    const char* name;
    bool ordered;
    absl::optional<int32_t> max_retransmits;
    absl::optional<int32_t> max_time;
    uint8_t type;
    uint32_t parameter;
  };
  // The type byte adds 0x80 for unordered, and its low bits give the reliability kind: 0x01 for a
  // retransmission count, 0x02 for a lifetime. The parameter carries whichever limit applies, and
  // 0 for a reliable channel. The last row shows that when both limits are set, the count is
  // written and the lifetime is left out.
  const Case cases[] = {
      {"reliable ordered", true, absl::nullopt, absl::nullopt, 0x00, 0},
      {"reliable unordered", false, absl::nullopt, absl::nullopt, 0x80, 0},
      {"count ordered", true, 5, absl::nullopt, 0x01, 5},
      {"count unordered", false, 5, absl::nullopt, 0x81, 5},
      {"lifetime ordered", true, absl::nullopt, 3000, 0x02, 3000},
      {"lifetime unordered", false, absl::nullopt, 3000, 0x82, 3000},
      {"both: the count wins", true, 7, 3000, 0x01, 7},
  };
  for (const Case& c : cases) {
    DataChannelInit init;
    init.ordered = c.ordered;
    init.maxRetransmits = c.max_retransmits;
    init.maxRetransmitTime = c.max_time;
    rtc::CopyOnWriteBuffer payload;
    ASSERT_TRUE(MakeOpenMessage("l", init, &payload));
    const std::vector<uint8_t> bytes = Bytes(payload);
    // A one-byte label with no protocol gives 13 bytes: the message type, the channel type, two
    // priority bytes, four parameter bytes, two label-length bytes, two protocol-length bytes,
    // then the label itself.
    ASSERT_EQ(bytes.size(), 13u) << c.name;
    EXPECT_EQ(bytes[1], c.type) << c.name;
    // Reassembles bytes 4 to 7 big-endian, so a lifetime of 3000 has to appear on the wire as 00
    // 00 0B B8.
    EXPECT_EQ((uint32_t{bytes[4]} << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7],
              c.parameter)
        << c.name;
  }
}

TEST(SctpOpenMessageTest, TextsBeyondTheLengthFieldsAreRefused) {
  const struct {
    size_t label_length;
    size_t protocol_length;
    bool made;
  } kCases[] = {{65535, 0, true}, {65536, 0, false}, {0, 65535, true}, {1, 65536, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.label_length << " " << c.protocol_length);
    DataChannelInit init;
    init.protocol = std::string(c.protocol_length, 'p');
    // Starts non-empty, so the test can see that a refusal clears the payload instead of leaving
    // old bytes behind.
    rtc::CopyOnWriteBuffer payload(std::string("stale"));
    test::ScopedLogCapture log(rtc::LS_WARNING);
    ASSERT_EQ(MakeOpenMessage(std::string(c.label_length, 'l'), init, &payload), c.made);
    if (!c.made) {
      EXPECT_EQ(payload.size(), 0u);
      EXPECT_TRUE(log.Contains("no OPEN message made."));
      continue;
    }
    // What was made reads back whole.
    std::string label;
    DataChannelInit read;
    ASSERT_TRUE(ReadOpenMessage(payload, &label, &read));
    EXPECT_EQ(label.size(), c.label_length);
    EXPECT_EQ(read.protocol.size(), c.protocol_length);
  }
}

TEST(SctpOpenMessageTest, ChatUnorderedFiveRetransmissions) {
  DataChannelInit init;
  init.ordered = false;
  init.maxRetransmits = 5;
  rtc::CopyOnWriteBuffer payload;
  ASSERT_TRUE(MakeOpenMessage("chat", init, &payload));
  // Channel type 0x81 means unordered with a retransmission count. The parameter is 5, the label
  // length 4 and the protocol length 0, followed by the four label bytes.
  EXPECT_EQ(Bytes(payload), (std::vector<uint8_t>{0x03, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                                                  0x00, 0x04, 0x00, 0x00, 'c', 'h', 'a', 't'}));
  std::string label;
  DataChannelInit read;
  read.maxRetransmitTime = 9;  // cleared by the reader
  ASSERT_TRUE(IsOpenMessageBytes(payload));
  ASSERT_TRUE(ReadOpenMessage(payload, &label, &read));
  EXPECT_EQ(label, "chat");
  EXPECT_FALSE(read.ordered);
  EXPECT_EQ(read.maxRetransmits, 5);
  EXPECT_FALSE(read.maxRetransmitTime);
  EXPECT_EQ(read.protocol, "");
}

TEST(SctpOpenMessageTest, ReadsChannelTypes) {
  struct Case {
    uint8_t type;
    bool ordered;
    bool count;
    bool lifetime;
  };
  // Only the three known unordered types read as unordered. 0x83 and 0xFF are not known types, yet
  // they still read successfully, as ordered and with neither limit set.
  const Case cases[] = {{0x00, true, false, false},  {0x80, false, false, false},
                        {0x01, true, true, false},   {0x81, false, true, false},
                        {0x02, true, false, true},   {0x82, false, false, true},
                        {0x83, true, false, false},  {0xFF, true, false, false}};
  for (const Case& c : cases) {
    // Parameter 9, label length 1 and protocol length 3, so the four trailing bytes split into the
    // label "x" and the protocol "pro".
    std::vector<uint8_t> bytes = {0x03, c.type, 0, 0, 0, 0, 0, 9, 0, 1, 0, 3, 'x', 'p', 'r', 'o'};
    std::string label;
    DataChannelInit init;
    ASSERT_TRUE(ReadOpenMessage(Buffer(bytes), &label, &init)) << int(c.type);
    EXPECT_EQ(init.ordered, c.ordered) << int(c.type);
    EXPECT_EQ(init.maxRetransmits.has_value(), c.count) << int(c.type);
    EXPECT_EQ(init.maxRetransmitTime.has_value(), c.lifetime) << int(c.type);
    EXPECT_EQ(label, "x");
    EXPECT_EQ(init.protocol, "pro");
  }
}

TEST(SctpOpenMessageTest, MalformedMessagesAreRefusedWithTheirReason) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* warning;
  };
  // Each row stops just short of the field its warning names. In order: nothing at all; type byte
  // 2 instead of 3; then too short for the channel type, the two-byte priority, the four-byte
  // parameter, the label length and the protocol length; finally a label length of 2 with one byte
  // left, and a protocol length of 2 with one byte left after the label.
  const Case cases[] = {
      {{}, "Could not read OPEN message type."},
      {{0x02}, "Data Channel OPEN message of unexpected type: 2"},
      {{0x03}, "Could not read OPEN message channel type."},
      {{0x03, 0x00, 0x00}, "Could not read OPEN message reliabilility prioirty."},
      {{0x03, 0x00, 0x00, 0x00, 0x00}, "Could not read OPEN message reliabilility param."},
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0}, "Could not read OPEN message label length."},
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "Could not read OPEN message protocol length."},
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 'a'}, "Could not read OPEN message label"},
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 'a', 'b'}, "Could not read OPEN message protocol."},
  };
  for (const Case& c : cases) {
    test::ScopedLogCapture log;
    std::string label;
    DataChannelInit init;
    EXPECT_FALSE(ReadOpenMessage(Buffer(c.bytes), &label, &init)) << c.warning;
    EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING)) << c.warning;
  }
}

TEST(SctpOpenMessageTest, OpenAck) {
  rtc::CopyOnWriteBuffer ack;
  MakeOpenAckMessage(&ack);
  // OPEN_ACK is the single type byte 0x02, with nothing after it.
  EXPECT_EQ(Bytes(ack), (std::vector<uint8_t>{0x02}));
  EXPECT_TRUE(ReadOpenAckMessage(ack));
  test::ScopedLogCapture log;
  EXPECT_FALSE(ReadOpenAckMessage(rtc::CopyOnWriteBuffer()));
  EXPECT_TRUE(log.Contains("Could not read OPEN_ACK message type."));
  // An OPEN message read as an OPEN_ACK is refused because of its type byte.
  EXPECT_FALSE(ReadOpenAckMessage(Buffer({0x03})));
  EXPECT_TRUE(log.Contains("Data Channel OPEN_ACK message of unexpected type: 3"));
  EXPECT_FALSE(IsOpenMessageBytes(rtc::CopyOnWriteBuffer()));
  // The ack's type byte is 2, not the OPEN type 3, so it is not taken for an OPEN.
  EXPECT_FALSE(IsOpenMessageBytes(ack));
}

}  // namespace
}  // namespace vrtc
