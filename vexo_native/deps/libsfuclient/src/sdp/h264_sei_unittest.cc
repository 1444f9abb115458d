/*
 * Checks the H.264 SEI writer and inserter in four ways: the byte-exact layout of a unit, where
 * the new unit lands in key and delta frames along with the piece lengths reported, every error
 * result, and a full round trip through ffmpeg. The helpers build the frames and the expected
 * output: Nal makes synthetic units, while Cat and Unit assemble the expected byte streams. The
 * ffmpeg test encodes a real stream and splits it on access unit delimiters. It tags every access
 * unit, then compares decoded frame checksums and the user-data messages that the trace_headers
 * filter reports.
 */
#include "vexo_native/deps/libsfuclient/src/sdp/h264_sei.h"

#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace sfuclient {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Uuid() { return Bytes(kH264SeiUuid, kH264SeiUuid + 16); }

// Sizes the buffer with H264SeiUnitLength and then requires BuildH264SeiUnit to report exactly
// that length, so the two functions must agree for every unit built here.
Bytes Unit(const Bytes& message, int32_t payloadType) {
  Bytes out(H264SeiUnitLength(message.size(), payloadType));
  size_t length = 0;
  static const uint8_t kNothing = 'x';  // a valid pointer for empty messages
  BuildH264SeiUnit(out.data(), &length, message.empty() ? &kNothing : message.data(),
                   message.size(), payloadType);
  EXPECT_EQ(length, out.size());
  return out;
}

// A NAL unit with a 4- or 3-byte start code and a few payload bytes.
Bytes Nal(uint8_t header, bool longStartCode = true, uint8_t fill = 0x11, size_t size = 6) {
  // Both start code forms are used so the inserter's start-code scan is exercised on 4-byte and
  // 3-byte prefixes.
  Bytes out = longStartCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  out.push_back(header);
  out.insert(out.end(), size, fill);
  return out;
}

const Bytes kAud = Nal(0x09, true, 0xF0, 1);
const Bytes kSps = Nal(0x67, true, 0x42);
const Bytes kPps = Nal(0x68, true, 0xCE);
// Stands for an SEI the encoder already wrote; the key-frame case expects it to be dropped
// together with the AUD.
const Bytes kOldSei = Nal(0x06, false, 0x05);
const Bytes kIdr1 = Nal(0x65, true, 0x88, 20);
const Bytes kIdr2 = Nal(0x65, false, 0x99, 12);
const Bytes kSlice1 = Nal(0x41, true, 0x9A, 20);
const Bytes kSlice2 = Nal(0x01, false, 0x9B, 15);

TEST(H264SeiUnitTest, UnitIsWrittenByteForByte) {
  const Bytes five = {'h', 'e', 'l', 'l', 'o'};
  // Worked size byte: a 5-byte message gives 0x15 = 21, which is the 16 UUID bytes plus 5; an
  // empty message gives 0x10 = 16.
  EXPECT_EQ(Unit(five, 5), Cat({{0, 0, 0, 1, 0x06, 0x05, 0x15}, Uuid(), five, {0x80}}));
  EXPECT_EQ(Unit({}, 5), Cat({{0, 0, 0, 1, 0x06, 0x05, 0x10}, Uuid(), {0x80}}));

  // Type and size are coded as runs of 0xFF followed by a final byte below 0xFF. For example, 238
  // + 16 = 254 fits in one byte, 239 + 16 = 255 becomes FF 00, 494 + 16 = 510 becomes FF FF 00,
  // and type 300 becomes FF 2D.
  struct Case {
    size_t messageLength;
    int32_t payloadType;
    Bytes codedTypeAndSize;
  } cases[] = {
      {238, 5, {0x05, 0xFE}},       {239, 5, {0x05, 0xFF, 0x00}},
      {494, 5, {0x05, 0xFF, 0xFF, 0x00}}, {0, 300, {0xFF, 0x2D, 0x10}},
      {0, 255, {0xFF, 0x00, 0x10}}, {1, 254, {0xFE, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.messageLength << " bytes, type " << c.payloadType);
    const Bytes message(c.messageLength, 'x');
    const Bytes unit = Unit(message, c.payloadType);
    EXPECT_EQ(unit, Cat({{0, 0, 0, 1, 0x06}, c.codedTypeAndSize, Uuid(), message, {0x80}}));
    // 22 fixed bytes: the 4-byte start code, the NAL header, the 16 UUID bytes and the closing
    // 0x80.
    EXPECT_EQ(unit.size(), 22 + c.codedTypeAndSize.size() + c.messageLength);
  }
  // Missing pointers write nothing.
  size_t length = 7;
  // The buffer starts zeroed and length starts at 7, so an unchanged out[0] and length show that
  // neither call wrote anything.
  uint8_t out[64] = {0};
  BuildH264SeiUnit(out, &length, nullptr, 0, 5);
  BuildH264SeiUnit(nullptr, &length, five.data(), 5, 5);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(out[0], 0);
}

struct InsertCase {
  const char* name;
  bool keyFrame;
  Bytes frame;
  Bytes expected;  // with kNew standing for the new unit
  std::vector<size_t> pieceSizes;
};

// Expected outputs show that everything before the parameter sets or the first slice (the AUD and
// the encoder's SEI) is dropped. Every slice after the first goes into one final piece, so a
// two-slice frame still yields four or two pieces.
TEST(H264SeiUnitTest, InsertPlacesUnitBeforeSliceData) {
  const Bytes message = {'m', 's', 'g', '-', '1'};
  const Bytes fresh = Unit(message, 5);
  const InsertCase cases[] = {
      {"key frame with encoder SEI", true, Cat({kAud, kSps, kPps, kOldSei, kIdr1}),
       Cat({kSps, kPps, fresh, kIdr1}), {kSps.size(), kPps.size(), fresh.size(), kIdr1.size()}},
      {"key frame without SEI", true, Cat({kSps, kPps, kIdr1}), Cat({kSps, kPps, fresh, kIdr1}),
       {kSps.size(), kPps.size(), fresh.size(), kIdr1.size()}},
      {"key frame with two slices", true, Cat({kSps, kPps, kIdr1, kIdr2}),
       Cat({kSps, kPps, fresh, kIdr1, kIdr2}),
       {kSps.size(), kPps.size(), fresh.size(), kIdr1.size() + kIdr2.size()}},
      {"delta frame after AUD", false, Cat({kAud, kSlice1, kSlice2}),
       Cat({fresh, kSlice1, kSlice2}), {fresh.size(), kSlice1.size() + kSlice2.size()}},
      {"delta frame, 3-byte start code", false, Cat({kSlice2, kSlice1}),
       Cat({fresh, kSlice2, kSlice1}), {fresh.size(), kSlice2.size() + kSlice1.size()}},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.frame.size() + message.size() + 32);
    std::vector<size_t> pieces = {42};  // the list grows; earlier entries stay
    const int32_t written =
        InsertH264SeiUnit(c.keyFrame, out.data(), static_cast<int32_t>(out.size()), c.frame.data(),
                          static_cast<int32_t>(c.frame.size()), message.data(),
                          static_cast<int32_t>(message.size()), 5, &pieces);
    // ASSERT stops the case before resize, which would otherwise get a huge size_t from a negative
    // result.
    ASSERT_EQ(written, static_cast<int32_t>(c.expected.size()));
    out.resize(static_cast<size_t>(written));
    EXPECT_EQ(out, c.expected);
    std::vector<size_t> expectedPieces = {42};
    expectedPieces.insert(expectedPieces.end(), c.pieceSizes.begin(), c.pieceSizes.end());
    EXPECT_EQ(pieces, expectedPieces);
  }
}

// Each case breaks one rule. A frameLength of -100 means the frame's real size, and the capacities
// of the two "too big" cases are one byte short of frame plus unit.
TEST(H264SeiUnitTest, InsertErrorResults) {
  const Bytes message = {'a', 'b'};
  const Bytes key = Cat({kSps, kPps, kIdr1});
  const Bytes delta = Cat({kSlice1});
  const Bytes zeroMessage = {'a', 0, 'b'};
  const Bytes noPps = Cat({kSps, kIdr1});
  const Bytes ppsFirst = Cat({kPps, kSps, kIdr1});
  const Bytes idrBeforePps = Cat({kSps, kIdr1, kPps});
  uint8_t out[256];
  struct Case {
    const char* name;
    bool keyFrame;
    const Bytes* frame;
    int32_t frameLength;  // -100: the frame's size
    const Bytes* msg;
    int32_t capacity;
    bool nullOut;
    int32_t expected;
  } cases[] = {
      {"null output", true, &key, -100, &message, 256, true, -1},
      {"null frame", true, nullptr, 10, &message, 256, false, -1},
      {"null message", true, &key, -100, nullptr, 256, false, -1},
      {"empty frame", true, &key, 0, &message, 256, false, -1},
      {"no capacity", false, &delta, -100, &message, 0, false, -1},
      {"message with zero byte", false, &delta, -100, &zeroMessage, 256, false, -1},
      {"1-byte frame", false, &delta, 1, &message, 256, false, -2},
      {"3-byte frame", true, &key, 3, &message, 256, false, -2},
      {"key flag on delta frame", true, &delta, -100, &message, 256, false, -2},
      {"delta flag on IDR-only frame", false, &kIdr1, -100, &message, 256, false, -2},
      {"key frame without PPS", true, &noPps, -100, &message, 256, false, -2},
      {"PPS before SPS", true, &ppsFirst, -100, &message, 256, false, -2},
      {"IDR before PPS", true, &idrBeforePps, -100, &message, 256, false, -2},
      {"key frame too big", true, &key, -100, &message,
       static_cast<int32_t>(key.size() + H264SeiUnitLength(2, 5) - 1), false, -3},
      {"delta frame too big", false, &delta, -100, &message,
       static_cast<int32_t>(delta.size() + H264SeiUnitLength(2, 5) - 1), false, -3},
  };
  // pieces starts empty here, so checking it afterwards proves a failed call appends nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> pieces;
    const int32_t frameLength =
        c.frameLength == -100 ? static_cast<int32_t>(c.frame->size()) : c.frameLength;
    EXPECT_EQ(InsertH264SeiUnit(c.keyFrame, c.nullOut ? nullptr : out, c.capacity,
                                c.frame ? c.frame->data() : nullptr, frameLength,
                                c.msg ? c.msg->data() : nullptr,
                                c.msg ? static_cast<int32_t>(c.msg->size()) : 0, 5, &pieces),
              c.expected);
    EXPECT_TRUE(pieces.empty());
  }
}

// The message carries 00 00 01, which would read as a start code inside the stream, so it must be
// refused with an error-level log.
TEST(H264SeiUnitTest, ZeroByteMessageIsRefusedWithLog) {
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  const Bytes frame = kSlice1;
  const uint8_t message[] = {'x', 0, 0, 1};
  uint8_t out[128];
  std::vector<size_t> pieces;
  EXPECT_EQ(InsertH264SeiUnit(false, out, sizeof(out), frame.data(), frame.size(), message,
                              sizeof(message), 5, &pieces),
            kH264SeiBadArgument);
  EXPECT_TRUE(log.Contains("zero byte"));
}

// --- ffmpeg as an independent decoder and bitstream reader ---

std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  // Every access unit of the encoded stream starts with a delimiter (type 9).
  std::vector<size_t> starts;
  // Only 4-byte start codes followed by type 9 count as boundaries, which is why the encoder below
  // is run with aud=1.
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1F) == 9)
      starts.push_back(i);
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // The last access unit runs to the end of the stream.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return units;
}

// Searching for the 3-byte pattern also finds 4-byte start codes, whose last three bytes are 00 00
// 01.
bool HasIdr(const Bytes& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
  return false;
}

// Header lines starting with '#' are skipped; from each frame line only the text after the last
// comma, the checksum, is kept.
std::string FrameMd5s(const std::string& path) {
  ::test::CommandResult r = ::test::RunCommand("ffmpeg -hide_banner -loglevel error -i " +
                                               ::test::ShellQuoted(path) + " -f framemd5 - 2>&1");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line, md5s;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') md5s += line.substr(line.rfind(',') + 1) + "\n";
  return md5s;
}

// The user-data-unregistered messages trace_headers reports: uuid and payload
// bytes per message.
std::vector<Bytes> TracedUserData(const std::string& path) {
  ::test::CommandResult r =
      ::test::RunCommand("ffmpeg -hide_banner -i " + ::test::ShellQuoted(path) +
                         " -c:v copy -bsf:v trace_headers -f null - 2>&1");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  std::vector<Bytes> messages;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Each "User Data Unregistered" line opens a new message, and the uuid and payload field lines
    // after it append the number after "= " as one byte.
    if (line.find("User Data Unregistered") != std::string::npos) messages.emplace_back();
    const bool field = line.find("uuid_iso_iec_11578[") != std::string::npos ||
                       line.find("user_data_payload_byte[") != std::string::npos;
    if (field && !messages.empty())
      messages.back().push_back(static_cast<uint8_t>(std::stoi(line.substr(line.rfind("= ") + 2))));
  }
  return messages;
}

// Flow: encode 24 frames, tag each access unit, write the tagged stream, then require identical
// decoded frames and one readable message per frame.
TEST(H264SeiUnitTest, FfmpegDecodesSameFramesAndReadsTheMessage) {
  if (::test::FindTool("ffmpeg").empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg not installed");
  ::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string original = dir.path() + "/original.h264";
  const std::string tagged = dir.path() + "/tagged.h264";
  ::test::CommandResult made = ::test::RunCommand(
      "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 "
      "-frames:v 24 -c:v libx264 -bf 0 -x264-params slices=4:aud=1:keyint=8 " +
      ::test::ShellQuoted(original) + " 2>&1");
  // The test skips only when the failure output names libx264; any other encoder failure fails the
  // assert below.
  if (made.exit_status != 0 && made.output.find("libx264") != std::string::npos)
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg without libx264: " << made.output);
  ASSERT_EQ(made.exit_status, 0) << made.output;

  std::ifstream in(original, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<Bytes> units = SplitAccessUnits(stream);
  // 24 frames with keyint=8 give key frames at 0, 8 and 16, hence the count of 3 checked after the
  // loop.
  ASSERT_EQ(units.size(), 24u);

  const std::string text = "room-message {\"seq\":7}";
  const Bytes message(text.begin(), text.end());
  Bytes rewritten;
  int keyFrames = 0;
  for (const Bytes& au : units) {
    const bool key = HasIdr(au);
    keyFrames += key ? 1 : 0;
    Bytes out(au.size() + message.size() + 32);
    std::vector<size_t> pieces;
    pieces.reserve(4);
    const int32_t written =
        InsertH264SeiUnit(key, out.data(), static_cast<int32_t>(out.size()), au.data(),
                          static_cast<int32_t>(au.size()), message.data(),
                          static_cast<int32_t>(message.size()), 5, &pieces);
    ASSERT_GT(written, 0);
    size_t sum = 0;
    for (size_t p : pieces) sum += p;
    // The piece lengths must add up to exactly the bytes written, with 4 pieces for a key frame
    // and 2 for a delta frame.
    EXPECT_EQ(sum, static_cast<size_t>(written));
    EXPECT_EQ(pieces.size(), key ? 4u : 2u);
    rewritten.insert(rewritten.end(), out.begin(), out.begin() + written);
  }
  EXPECT_EQ(keyFrames, 3);
  std::ofstream(tagged, std::ios::binary)
      .write(reinterpret_cast<const char*>(rewritten.data()),
             static_cast<std::streamsize>(rewritten.size()));

  const std::string before = FrameMd5s(original);
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 24);
  // Matching checksums show that the added SEI units and the dropped AUD and encoder SEI units
  // leave the decoded pictures unchanged.
  EXPECT_EQ(FrameMd5s(tagged), before);

  const Bytes expected = Cat({Uuid(), message});
  int found = 0;
  for (const Bytes& m : TracedUserData(tagged)) found += m == expected ? 1 : 0;
  // Only messages equal to UUID plus text are counted, so other user-data SEI in the stream cannot
  // change the count of 24.
  EXPECT_EQ(found, 24);
}

}  // namespace
}  // namespace sfuclient
