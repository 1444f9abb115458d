// Transport-wide feedback: the chunk rules against a Python model of them
// (test/transport_feedback_model.py, run with /usr/bin/python3), delta sizes,
// sequence and timestamp wrap, cut-off deltas, parse refusals and round trip.
#include <stdio.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace rtcp {
namespace {

using Bytes = std::vector<uint8_t>;

// Sizes the buffer from BlockLength(), so Create should write the whole block at once. The
// callback fires only when Create has to flush a full buffer, so any call is a failure. The index
// check proves that BlockLength() agrees with the bytes Create actually wrote.
Bytes Serialize(const TransportFeedback& feedback) {
  Bytes bytes(feedback.BlockLength());
  size_t index = 0;
  EXPECT_TRUE(feedback.Create(bytes.data(), &index, bytes.size(),
                              [](absl::Span<const uint8_t>) { ADD_FAILURE(); }));
  EXPECT_EQ(index, bytes.size());
  return bytes;
}

// The header parse finds the block and checks its length before the feedback parse sees it. The &&
// stops a bad header from ever reaching feedback->Parse.
bool ParseFeedback(const Bytes& bytes, TransportFeedback* feedback) {
  CommonHeader header;
  return header.Parse(bytes.data(), bytes.size()) && feedback->Parse(header);
}

// Lowercase, two digits per byte, no separators. Each packet becomes one line that can be compared
// as a string with a line of the model's output; digits holds the two characters plus the
// terminator.
std::string Hex(const Bytes& bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    snprintf(digits, sizeof(digits), "%02x", b);
    out += digits;
  }
  return out;
}

// Returns an empty string when the file cannot be opened. The test then asserts on emptiness, so a
// missing script fails instead of passing with nothing checked.
std::string ReadModelScript() {
  const std::string path = std::string(RTCP_TEST_DATA_DIR) + "/transport_feedback_model.py";
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::string script;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) script.append(chunk, n);
  fclose(file);
  return script;
}

// One received packet: its transport sequence number and its arrival time in microseconds, as
// passed to AddReceivedPacket.
struct Arrival {
  uint16_t seq;
  int64_t time_us;
};

// Everything needed to build the same feedback packet both here and in the model.
struct ModelCase {
  bool include_timestamps;
  uint16_t base_seq;
  int64_t ref_us;
  std::vector<Arrival> arrivals;
};

// Arrivals in ascending sequence order with losses, reordering-free jitter,
// long runs, small and large (also negative) deltas.
ModelCase RandomCase(std::mt19937* rng, int variant) {
  ModelCase c;
  // Every fifth variant (4, 9, 14, …) builds a packet without timestamps, so it carries no delta
  // bytes.
  c.include_timestamps = variant % 5 != 4;
  c.base_seq = static_cast<uint16_t>((*rng)());
  // Some cases start just before the reference time wraps.
  c.ref_us = variant % 3 == 0 ? TransportFeedback::kTimeWrapPeriodUs - 200000
                              : static_cast<int64_t>((*rng)() % 1000000000);
  // Variants 0, 7, 14, … span 9000 sequence numbers, long enough to need many chunks. The others
  // span 1 to 400.
  const int count = variant % 7 == 0 ? 9000 : 1 + static_cast<int>((*rng)() % 400);
  const int loss_percent = static_cast<int>((*rng)() % 4) * 15;  // 0, 15, 30, 45
  int64_t t = c.ref_us + static_cast<int64_t>((*rng)() % 50000);
  uint16_t seq = c.base_seq;
  for (int i = 0; i < count; ++i, ++seq) {
    // The first packet is never dropped, so arrivals always start at the base sequence and a case
    // is never empty. The for-loop's ++seq still runs on continue, so each loss leaves a gap.
    if (i > 0 && static_cast<int>((*rng)() % 100) < loss_percent) continue;
    // Deltas are taken against the previous arrival. One case in six adds 70 ms, which is 280
    // ticks and needs two bytes. One subtracts 3 ms, which is -12 ticks and also needs two bytes.
    // The rest add under 20 ms, which is under 80 ticks and fits one byte.
    switch ((*rng)() % 6) {
      case 0:
        t += 70000;  // large positive delta
        break;
      case 1:
        t -= 3000;  // negative delta
        break;
      default:
        t += static_cast<int64_t>((*rng)() % 20000);
    }
    c.arrivals.push_back({seq, t});
  }
  return c;
}

// Each of the 60 cases is built, serialised and parsed back inside the loop, and its inputs are
// written as one line to the model's stdin. After the loop the model runs once and must print the
// same hex, line for line, in the same order.
TEST(RtcpTransportFeedbackTest, ChunksMatchPythonModel) {
  const std::string script = ReadModelScript();
  ASSERT_FALSE(script.empty());
  // A fixed seed yields the same cases on every run, so a mismatch with the model can be
  // reproduced.
  std::mt19937 rng(20261214);
  std::ostringstream input;
  std::vector<std::string> expected;
  for (int variant = 0; variant < 60; ++variant) {
    const ModelCase c = RandomCase(&rng, variant);
    TransportFeedback feedback(c.include_timestamps);
    feedback.SetSenderSsrc(0x0A0B0C0D);
    feedback.SetMediaSsrc(0x01020304);
    feedback.SetBase(c.base_seq, c.ref_us);
    feedback.SetFeedbackSequenceNumber(static_cast<uint8_t>(variant));
    for (const Arrival& a : c.arrivals) {
      // Every arrival must be accepted. Sequence numbers ascend, the largest step is about 280
      // ticks, well inside a signed 16-bit delta, and 9000 statuses stay below the 0xffff limit.
      ASSERT_TRUE(feedback.AddReceivedPacket(a.seq, a.time_us)) << variant;
    }
    const Bytes bytes = Serialize(feedback);
    expected.push_back(Hex(bytes));
    // The field order must match what the model reads: timestamp flag, base, reference time,
    // feedback sequence number, sender SSRC, media SSRC and arrival count, then one sequence/time
    // pair per arrival.
    input << (c.include_timestamps ? 1 : 0) << ' ' << c.base_seq << ' ' << c.ref_us << ' '
          << variant << ' ' << 0x0A0B0C0D << ' ' << 0x01020304 << ' ' << c.arrivals.size();
    for (const Arrival& a : c.arrivals) input << ' ' << a.seq << ' ' << a.time_us;
    input << '\n';

    // And back: every received packet with its delta, losses in between.
    TransportFeedback parsed;
    ASSERT_TRUE(ParseFeedback(bytes, &parsed));
    EXPECT_EQ(parsed.GetBaseSequence(), c.base_seq);
    EXPECT_EQ(parsed.GetPacketStatusCount(), feedback.GetPacketStatusCount());
    EXPECT_EQ(parsed.GetFeedbackSequenceNumber(), variant);
    // The wire carries the base time as signed 24 bits: equal up to a wrap.
    EXPECT_EQ(parsed.GetBaseDeltaUs(feedback.GetBaseTimeUs()), 0);
    EXPECT_EQ(parsed.IncludeTimestamps(), c.include_timestamps);
    // ReceivedPacket equality compares the sequence number and the delta ticks, so this proves the
    // deltas survive the round trip exactly.
    EXPECT_EQ(parsed.GetReceivedPackets(), feedback.GetReceivedPackets());
    // Re-encoding the parsed packet must give the same bytes, because parsing rebuilds the chunks
    // the way AddReceivedPacket would.
    EXPECT_EQ(Serialize(parsed), bytes);
  }
  // The script runs once for all cases. On a nonzero exit status the test fails and shows the
  // script's output.
  const ::test::CommandResult result = ::test::RunPythonScript(script, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  // Only the first expected.size() lines are compared; extra output lines from the model go
  // unchecked.
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    EXPECT_EQ(line, expected[i]) << "case " << i;
  }
}

TEST(RtcpTransportFeedbackTest, DeltaSizesAndChunkKinds) {
  struct Case {
    const char* name;
    // Each delta is taken against the previous arrival, so in "two-bit emit" only the third packet
    // has a negative (-1 tick) delta; the later ones are 0.
    std::vector<int64_t> arrivals_us;  // consecutive sequence numbers from 0
    std::vector<uint16_t> chunks;
    size_t delta_bytes;
  } const kCases[] = {
      // -1 tick needs two bytes (symbol 2); 255 ticks fits one (symbol 1).
      {"minus one tick", {0, -250}, {0xC000 | (1 << 12) | (2 << 10)}, 3},
      {"255 ticks", {0, 255 * 250}, {0x2002}, 2},
      {"256 ticks", {0, 256 * 250}, {0xC000 | (1 << 12) | (2 << 10)}, 3},
      // A large delta among seven symbols keeps them out of a one-bit
      // vector: the eighth symbol pushes the first seven out as a two-bit
      // vector and the last stays as a run of one.
      {"two-bit emit", {0, 0, -250, -250, -250, -250, -250, -250}, {0xD655, 0x2001}, 7 + 2},
      // Eight small deltas run together; a large one then ends the run.
      {"run then large", {0, 0, 0, 0, 0, 0, 0, 0, 100000}, {0x2008, 0x4001}, 8 + 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TransportFeedback feedback;
    feedback.SetBase(0, 0);
    for (size_t i = 0; i < c.arrivals_us.size(); ++i) {
      ASSERT_TRUE(feedback.AddReceivedPacket(static_cast<uint16_t>(i), c.arrivals_us[i]));
    }
    const Bytes bytes = Serialize(feedback);
    // Twenty fixed bytes come before the first chunk: the 4-byte common header, two SSRCs, the
    // base sequence, the status count, the 3-byte reference time and the feedback sequence number.
    // Then come 2 bytes per chunk and the deltas. size_bytes() excludes padding, so the sum is
    // exact.
    EXPECT_EQ(feedback.size_bytes(), 20 + 2 * c.chunks.size() + c.delta_bytes);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ((bytes[20 + 2 * i] << 8) | bytes[21 + 2 * i], c.chunks[i]) << i;
    }
  }
}

TEST(RtcpTransportFeedbackTest, LongRunSplitsAt8191) {
  TransportFeedback feedback;
  feedback.SetBase(65000, 0);
  // 8192 one-tick deltas give 8192 equal symbols, one more than the 13-bit run length of 0x1fff
  // holds. The base of 65000 also makes the sequence numbers wrap past 65535.
  for (int i = 0; i < 8192; ++i) {
    ASSERT_TRUE(feedback.AddReceivedPacket(static_cast<uint16_t>(65000 + i), i * 250));
  }
  const Bytes bytes = Serialize(feedback);
  EXPECT_EQ((bytes[20] << 8) | bytes[21], 0x2000 | 8191);
  EXPECT_EQ((bytes[22] << 8) | bytes[23], 0x2001);
  TransportFeedback parsed;
  ASSERT_TRUE(ParseFeedback(bytes, &parsed));
  EXPECT_EQ(parsed.GetReceivedPackets().size(), 8192u);
  EXPECT_EQ(parsed.GetReceivedPackets().back().sequence_number(), static_cast<uint16_t>(65000 + 8191));
}

TEST(RtcpTransportFeedbackTest, RefusalsLeavePacketUnchanged) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  TransportFeedback feedback;
  feedback.SetBase(10, 1000000);
  ASSERT_TRUE(feedback.AddReceivedPacket(10, 1000000));
  ASSERT_TRUE(feedback.AddReceivedPacket(12, 1000500));
  const Bytes before = Serialize(feedback);
  // Sequence 11 is older than the last covered sequence, 12, so it is refused.
  EXPECT_FALSE(feedback.AddReceivedPacket(11, 1000600));  // older than the last covered
  EXPECT_FALSE(feedback.AddReceivedPacket(12, 1000600));  // the same again
  // 2^15 ticks past the last arrival does not fit a signed 16-bit delta.
  EXPECT_FALSE(feedback.AddReceivedPacket(13, 1000500 + 32768 * 250));
  EXPECT_TRUE(log.Contains("Delta value too large ( >= 2^16 ticks )"));
  // Identical bytes prove that none of the three refusals changed the packet.
  EXPECT_EQ(Serialize(feedback), before);
  // 32767 ticks is the largest signed 16-bit delta, so it is accepted even after the refusals.
  EXPECT_TRUE(feedback.AddReceivedPacket(13, 1000500 + 32767 * 250));

  TransportFeedback empty;
  uint8_t buffer[64];
  size_t index = 0;
  // A packet with no statuses cannot be written, so Create returns false.
  EXPECT_FALSE(empty.Create(buffer, &index, sizeof(buffer), [](absl::Span<const uint8_t>) {}));
}

TEST(RtcpTransportFeedbackTest, ParseRefusalsAndCutDeltas) {
  TransportFeedback feedback;
  feedback.SetSenderSsrc(1);
  feedback.SetBase(0, 0);
  // The six statuses 0..5 fit one two-bit chunk. Sequences 1 and 5 arrive 280 ticks after their
  // predecessor, so the deltas need 1 + 2 + 2 = 5 bytes.
  for (uint16_t seq : {0, 1, 5}) ASSERT_TRUE(feedback.AddReceivedPacket(seq, seq * 70000));
  Bytes bytes = Serialize(feedback);

  // Deltas cut off: arrivals survive, times do not.
  Bytes cut(bytes.begin(), bytes.begin() + 24);
  // Rewrites the header for the 24 bytes kept: FMT 15 with no padding bit, and a length of 5
  // words, i.e. (5 + 1) * 4 bytes. After the one chunk only 2 of the 5 delta bytes remain.
  cut[0] = 0x8F;
  cut[3] = 5;
  TransportFeedback parsed;
  ASSERT_TRUE(ParseFeedback(cut, &parsed));
  EXPECT_FALSE(parsed.IncludeTimestamps());
  ASSERT_EQ(parsed.GetReceivedPackets().size(), 3u);
  for (const auto& p : parsed.GetReceivedPackets()) EXPECT_EQ(p.delta_ticks(), 0);
  EXPECT_EQ(parsed.GetReceivedPackets()[2].sequence_number(), 5);

  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* log;
  } const kCases[] = {
      {"too small", {0x8F, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       "Buffer too small (16 bytes) to fit a FeedbackPacket. Minimum size = 18"},
      {"no statuses", {0x8F, 205, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "Empty feedback messages not allowed."},
      {"chunks missing",
       {0x8F, 205, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0, 0, 0x20, 0x05, 0, 0},
       "Buffer overflow while parsing packet."},
      {"symbol 3",
       {0x8F, 205, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0xF0, 0x00, 0, 0},
       "Invalid delta_size for seq_no 0"},
  };
  // Each buffer trips a different check: a payload of 16 bytes below the minimum of 18, a status
  // count of zero, a count of 20 with chunks for only 5, and a first two-bit symbol of 3. The
  // logged line shows which check fired, and a refused parse must leave no packets.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TransportFeedback bad;
    EXPECT_FALSE(ParseFeedback(c.bytes, &bad));
    EXPECT_TRUE(log.Contains(c.log)) << log.text();
    EXPECT_TRUE(bad.GetReceivedPackets().empty());
  }
}

// Parsing no further than the statuses a sender has packets for keeps the
// first ones, with their deltas, and re-encodes them as a shorter report.
TEST(RtcpTransportFeedbackTest, ParseStopsAtTheGivenStatusCount) {
  TransportFeedback feedback;
  feedback.SetSenderSsrc(1);
  feedback.SetBase(10, 0);
  std::vector<uint16_t> sent;
  for (uint16_t seq = 10; seq < 110; ++seq) {
    // Sequences 10, 17, 24, … are left out as lost, so their statuses are 0.
    if (seq % 7 == 3) continue;  // lost
    ASSERT_TRUE(feedback.AddReceivedPacket(seq, (seq - 10) * 3000));
  }
  const Bytes bytes = Serialize(feedback);
  CommonHeader header;
  ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()));
  EXPECT_EQ(TransportFeedback::PeekBaseSequence(header), 10);

  TransportFeedback limited;
  // Forty statuses from base 10 cover sequences 10 to 49, hence the filter at 50 below.
  ASSERT_TRUE(limited.Parse(header, 40));
  EXPECT_EQ(limited.GetPacketStatusCount(), 40u);
  EXPECT_TRUE(limited.IncludeTimestamps());
  const auto& all = feedback.GetReceivedPackets();
  std::vector<TransportFeedback::ReceivedPacket> first(all.begin(), all.end());
  first.erase(std::remove_if(first.begin(), first.end(),
                             [](const auto& p) { return p.sequence_number() >= 50; }),
              first.end());
  EXPECT_EQ(limited.GetReceivedPackets(), first);
  // The shorter report serialises to what its own parse reads back.
  TransportFeedback reread;
  ASSERT_TRUE(ParseFeedback(Serialize(limited), &reread));
  EXPECT_EQ(reread.GetReceivedPackets(), first);

  TransportFeedback none;
  // A limit of zero leaves no statuses, so Parse refuses.
  EXPECT_FALSE(none.Parse(header, 0));
  EXPECT_TRUE(none.GetReceivedPackets().empty());
  TransportFeedback whole;
  // A limit above the packet's own 100 statuses reads all of them.
  ASSERT_TRUE(whole.Parse(header, 1000));
  EXPECT_EQ(whole.GetReceivedPackets(), all);
}

TEST(RtcpTransportFeedbackTest, BaseTimeWrap) {
  TransportFeedback late;
  // The reference time wraps every 2^24 ticks of 64 ms. This base is the last tick before the wrap
  // and the next is tick 0, so across the wrap the two bases differ by one tick in either
  // direction.
  late.SetBase(0, TransportFeedback::kTimeWrapPeriodUs - 64000);  // tick 2^24 - 1
  TransportFeedback early;
  early.SetBase(0, TransportFeedback::kTimeWrapPeriodUs);  // tick 0 again
  EXPECT_EQ(late.GetBaseTime(), (1 << 24) - 1);
  EXPECT_EQ(early.GetBaseTime(), 0);
  EXPECT_EQ(early.GetBaseDeltaUs(late.GetBaseTimeUs()), 64000);
  EXPECT_EQ(late.GetBaseDeltaUs(early.GetBaseTimeUs()), -64000);
  EXPECT_EQ(early.GetBaseDeltaUs(0), 0);

  // An arrival just past the wrap is a small positive delta.
  TransportFeedback wrap;
  wrap.SetBase(1, TransportFeedback::kTimeWrapPeriodUs - 64000);
  ASSERT_TRUE(wrap.AddReceivedPacket(1, TransportFeedback::kTimeWrapPeriodUs + 1000));
  // The base is at tick 2^24 - 1, which is 64 ms before the wrap. An arrival 1 ms after the wrap
  // is 65 ms after the base: 260 ticks, i.e. 65000 us.
  EXPECT_EQ(wrap.GetReceivedPackets()[0].delta_us(), 65000);
}

TEST(RtcpTransportFeedbackTest, IsNewerSequenceNumber) {
  struct Case {
    uint16_t a, b;
    bool newer;
  } const kCases[] = {
      {1, 0, true},       {0, 1, false},      {0, 65535, true},    {65535, 0, false},
      {5, 5, false},      {0x8000, 0, true},  {0, 0x8000, false},  {0x7FFF, 0, true},
      {0x8001, 1, true},  {1, 0x8001, false},
  };
  // The pairs at distance 0x8000 (0x8000/0 and 0x8001/1) show that the larger value wins the tie;
  // equal values are never newer.
  for (const Case& c : kCases) {
    EXPECT_EQ(IsNewerSequenceNumber(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace rtcp
}  // namespace vrtc
