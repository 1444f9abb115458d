// The bytes two handlers exchanged over a lossy link, captured into a pcap,
// read back by tshark and decoded by an independent Python decoder written
// from the wire layout: every header field agrees with this code's reading,
// and the messages rebuilt from the DATA packets are the messages sent.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp/qzsctp_packet.h"
#include "media/sctp/qzsctp/qzsctp_test_link.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace QZSctp {
namespace {

// Reads the whole file into a string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Two lowercase digits per byte, high nibble first: byte 0x3C gives "3c".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One end's packets through tshark and the decoder; returns the decoder's
// lines.
std::vector<std::string> DecodeThroughTshark(const std::string& tshark,
                                             const std::vector<std::string>& packets) {
  test::TempDir dir;
  // Each packet becomes one UDP datagram, with ports 40000 and 5000, in the capture.
  const std::string pcap = dir.WriteFile("qzsctp.pcap", test::MakeUdpPcap(packets, 40000, 5000));
  // The "udp.port==5000,data" rule makes tshark show the payload as plain data, which is read back
  // through the data.data field.
  std::vector<test::TsharkFrame> frames =
      test::DecodeWithTshark(tshark, pcap, "udp.port==5000,data", {"data.data"});
  EXPECT_EQ(frames.size(), packets.size());
  std::string input;
  // The decoder reads one line of payload hex per packet.
  for (const test::TsharkFrame& frame : frames) input += frame.Value("data.data") + "\n";
  test::CommandResult result =
      test::RunPythonScript(ReadFile(NORVANE_QZSCTP_DECODER_SCRIPT), input);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream stream(result.output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Builds the line the decoder should print for one packet: "P", then the type, stream id, session
// sequence, global sequence, timestamp, first and last flags, message type, the extension entries
// as type:length (or "-") and the body size. A SACK also gets its jitter timestamp and bitmap hex.
std::string Expected(const Packet& p) {
  std::ostringstream line;
  std::string exts;
  // The walk stops where FindExtension's does, at an entry shorter than 2 or one that crosses the
  // area, so a session-config entry prints "0:6" and a broken tail prints nothing.
  for (size_t off = 0; off + 2 <= p.extension_length();) {
    const uint8_t type = p.data()[kHeaderSize + off];
    const uint8_t length = p.data()[kHeaderSize + off + 1];
    if (length < 2 || off + length > p.extension_length()) break;
    exts += (exts.empty() ? "" : ",") + std::to_string(type) + ":" + std::to_string(length);
    off += length;
  }
  line << "P " << int(p.type()) << " " << p.stream_id() << " " << p.session_seq() << " "
       << p.global_seq() << " " << p.timestamp() << " " << int(p.first_fragment()) << " "
       << int(p.last_fragment()) << " " << p.message_type() << " " << (exts.empty() ? "-" : exts)
       << " " << p.body_size();
  if (p.type() == kPacketSack) {
    const std::string bitmap(reinterpret_cast<const char*>(p.sack_bitmap()), p.sack_bitmap_size());
    line << " " << p.sack_jitter_timestamp() << " " << (bitmap.empty() ? "-" : Hex(bitmap));
  }
  return line.str();
}

TEST(QzSctpWireTest, IndependentDecoderAgreesWithTheCapture) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");

  testing::LinkOptions link;
  link.loss = 0.15;
  link.duplication = 0.05;
  link.min_delay_ms = 3;
  link.max_delay_ms = 25;
  link.seed = 11;
  testing::HandlerPair pair(link);
  // Packets are recorded before the link's loss, so the capture also holds the ones that were
  // dropped.
  pair.end_a().keep_sent = true;
  pair.end_b().keep_sent = true;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.a().status() == Handler::kConnected; }, 5000));

  // Messages of one, several and odd-sized fragments, of every type, on an
  // ordered and an unordered stream.
  std::multiset<std::string> sent;
  // The sizes fall on both sides of the 1000-byte fragment payload limit.
  const size_t sizes[] = {1, 999, 1000, 1001, 2500, 4000, 17};
  int index = 0;
  for (size_t size : sizes) {
    for (uint32_t sid : {3u, 9u}) {
      std::string payload(size, static_cast<char>('a' + index % 26));
      // The first byte is the running index, so no two payloads are equal. The type is taken after
      // the increment and cycles 2, 3, 1, staying within the range the two message-type bits hold.
      payload[0] = static_cast<char>(index++);
      const int32_t type = 1 + index % 3;
      ASSERT_TRUE(pair.a().SendFrame(sid, type, sid == 3, true,
                                     reinterpret_cast<const uint8_t*>(payload.data()),
                                     payload.size(), nullptr));
      // The decoder is expected to print each rebuilt message as "M <sid> <type> <hex>".
      sent.insert("M " + std::to_string(sid) + " " + std::to_string(type) + " " + Hex(payload));
    }
    pair.RunFor(30);
  }
  ASSERT_TRUE(pair.RunUntil([&] { return pair.end_b().messages.size() == sent.size(); }, 60000));
  pair.RunFor(600);  // a loss report and heartbeats in both directions

  for (testing::LinkEnd* end : {&pair.end_a(), &pair.end_b()}) {
    std::vector<std::string> packets;
    std::vector<std::string> expected;
    for (const auto& bytes : end->sent) {
      packets.emplace_back(bytes.begin(), bytes.end());
      Packet packet;
      ASSERT_TRUE(packet.Assign(bytes.data(), bytes.size()));
      expected.push_back(Expected(packet));
    }
    std::vector<std::string> lines = DecodeThroughTshark(tshark, packets);
    // The decoder prints one P line per packet in order and then M lines for the messages it
    // rebuilt, so the lines past the packets are those messages.
    ASSERT_GE(lines.size(), expected.size());
    std::multiset<std::string> messages;
    std::set<std::string> kinds;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < expected.size()) {
        EXPECT_EQ(lines[i], expected[i]) << "packet " << i;
        // The key is "P <type>", the text up to the second space.
        kinds.insert(lines[i].substr(0, lines[i].find(' ', 2)));
      } else {
        messages.insert(lines[i]);
      }
    }
    if (end == &pair.end_a()) {
      // They are compared as multisets, so the order in which messages were rebuilt does not
      // matter.
      EXPECT_EQ(messages, sent);
      // DATA, resent DATA and HEARTBEAT all went out.
      EXPECT_TRUE(kinds.count("P 0") && kinds.count("P 1") && kinds.count("P 4"));
    } else {
      // SACKs and HEARTBEAT-ACKs.
      EXPECT_TRUE(kinds.count("P 3") && kinds.count("P 5"));
    }
  }
}

}  // namespace
}  // namespace QZSctp
