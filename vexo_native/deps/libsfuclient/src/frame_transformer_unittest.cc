/*
 * Tests FrameH264SEITransformer, which takes encoded video frames on their way to a sink, writes
 * at most one queued text message into each frame as an H.264 SEI unit placed before the slice,
 * and rewrites the frame's fragmentation header to match the new unit layout. The fixture
 * registers one FrameSink for kSsrc, and Send pushes a TestFrame through TransformFrame and
 * returns the frame the sink got, if any. The byte-level tests build frames from synthetic NAL
 * units and compare exact bytes and fragments. The last test encodes a real clip with ffmpeg and
 * checks that decoding the rewritten stream gives identical frame hashes.
 */
#include "vexo_native/deps/libsfuclient/include/frame_transformer.h"

#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common_video/h264/h264_common.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "vexo_native/deps/libsfuclient/src/sdp/h264_sei.h"
#include "test/tool_check.h"

namespace sfuclient {
namespace {

using Bytes = std::vector<uint8_t>;

// Concatenates the parts in order; used to build expected byte streams from start code, header,
// UUID, message and trailer pieces.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The 16 bytes every expected SEI payload carries right after its size byte or bytes; the tests
// compare them verbatim.
const Bytes kUuid = {0x08, 0x6F, 0x36, 0x93, 0x70, 0x30, 0x4F, 0x2C, 0x60, 0x30, 0x21, 0x49, 0x2F, 0xEE, 0xE5, 0xB8};

// Builds one NAL unit: a 4-byte (longStartCode) or 3-byte start code, the header byte, then `size`
// copies of `fill`. Its length is 4 or 3, plus 1, plus size, so Nal(0x41, true, 0x9A, 20) is 25
// bytes.
Bytes Nal(uint8_t header, bool longStartCode, uint8_t fill, size_t size) {
  Bytes out = longStartCode ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  out.push_back(header);
  out.insert(out.end(), size, fill);
  return out;
}

// A frame that owns its encoded buffer and fragmentation header. The header starts empty, so any
// fragments seen on output were written by the transformer through SetFragmentationHeader.
class TestFrame : public vrtc::TransformableVideoFrameInterface {
 public:
  TestFrame(const Bytes& bytes, bool key)
      : data_(vrtc::EncodedImageBuffer::Create(bytes.data(), bytes.size())), key_(key) {
    header_ = std::make_unique<vrtc::RTPFragmentationHeader>();
  }
  rtc::scoped_refptr<vrtc::EncodedImageBufferInterface> GetEncodedData() const override { return data_; }
  void SetEncodedData(rtc::scoped_refptr<vrtc::EncodedImageBufferInterface> data) override { data_ = data; }
  bool IsKeyFrame() const override { return key_; }
  const vrtc::RTPFragmentationHeader* GetFragmentationHeader() const override { return header_.get(); }
  void SetFragmentationHeader(std::unique_ptr<vrtc::RTPFragmentationHeader> header) override {
    header_ = std::move(header);
  }
  // Copies the current buffer, which is the replacement buffer once SetEncodedData has been
  // called.
  Bytes bytes() const { return Bytes(data_->data(), data_->data() + data_->size()); }
  // Lists each fragment as (offset, length) into bytes(), for direct comparison with expected
  // layouts.
  std::vector<std::pair<size_t, size_t>> fragments() const {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < header_->Size(); ++i) out.emplace_back(header_->Offset(i), header_->Length(i));
    return out;
  }

 private:
  rtc::scoped_refptr<vrtc::EncodedImageBufferInterface> data_;
  std::unique_ptr<vrtc::RTPFragmentationHeader> header_;
  const bool key_;
};

// Collects every delivered frame. The cast back to TestFrame relies on the transformer handing on
// the same frame objects the tests created. The mutex serialises pushes coming from the encoder
// thread in QueueAndTransformOnTwoThreads.
class FrameSink : public vrtc::TransformedFrameCallback {
 public:
  void OnTransformedFrame(std::unique_ptr<vrtc::TransformableVideoFrameInterface> frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    frames.emplace_back(static_cast<TestFrame*>(frame.release()));
  }
  std::mutex mutex;
  std::vector<std::unique_ptr<TestFrame>> frames;
};

class FrameH264SEITransformerTest : public ::testing::Test {
 protected:
  FrameH264SEITransformerTest()
      : transformer_(rtc::make_ref_counted<FrameH264SEITransformer>()), sink_(rtc::make_ref_counted<FrameSink>()) {
    transformer_->RegisterTransformedFrameSinkCallback(sink_, kSsrc);
  }
  // Returns the frame the sink received during this call, or nullptr when none arrived. It
  // compares the sink size before and after, so it assumes TransformFrame delivers synchronously
  // on the calling thread.
  TestFrame* Send(const Bytes& bytes, bool key, uint32_t ssrc = kSsrc) {
    const size_t before = sink_->frames.size();
    transformer_->TransformFrame(std::make_unique<TestFrame>(bytes, key), ssrc);
    return sink_->frames.size() > before ? sink_->frames.back().get() : nullptr;
  }

  static constexpr uint32_t kSsrc = 1111;
  // A non-IDR slice with a 4-byte start code: 4 + 1 + 20 = 25 bytes, 21 of them after the start
  // code.
  const Bytes slice_ = Nal(0x41, true, 0x9A, 20);
  rtc::scoped_refptr<FrameH264SEITransformer> transformer_;
  rtc::scoped_refptr<FrameSink> sink_;
};

// With nothing queued, the sink must get the very same buffer and header objects, not rewritten
// copies.
TEST_F(FrameH264SEITransformerTest, EmptyQueuePassesFrameUnchanged) {
  auto frame = std::make_unique<TestFrame>(slice_, false);
  const auto* data = frame->GetEncodedData().get();
  const auto* header = frame->GetFragmentationHeader();
  transformer_->TransformFrame(std::move(frame), kSsrc);
  ASSERT_EQ(sink_->frames.size(), 1u);
  EXPECT_EQ(sink_->frames[0]->GetEncodedData().get(), data);
  EXPECT_EQ(sink_->frames[0]->GetFragmentationHeader(), header);
}

TEST_F(FrameH264SEITransformerTest, DeltaFrameByteForByteWithFragments) {
  const Bytes message = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  transformer_->QueueMessage(std::string(message.begin(), message.end()), 5);
  TestFrame* out = Send(slice_, false);
  ASSERT_NE(out, nullptr);
  // The SEI unit is a 4-byte start code, the SEI header and payload-type bytes, a payload size of
  // 0x1A = 26 = 16 UUID bytes + 10 message bytes, the payload, then a 0x80 trailing byte: 4 + 3 +
  // 16 + 10 + 1 = 34 bytes.
  const Bytes sei = Cat({{0, 0, 0, 1, 0x06, 0x05, 0x1A}, kUuid, message, {0x80}});
  ASSERT_EQ(sei.size(), 34u);
  EXPECT_EQ(out->bytes(), Cat({sei, slice_}));
  // Fragments skip start codes: the SEI body is 30 bytes at offset 4, and the slice body starts at
  // 34 + 4 = 38 with 25 - 4 = 21 bytes.
  const std::vector<std::pair<size_t, size_t>> expected = {{4, 30}, {38, slice_.size() - 4}};
  EXPECT_EQ(out->fragments(), expected);
  EXPECT_EQ(transformer_->QueuedCount(), 0u);
}

TEST_F(FrameH264SEITransformerTest, LongMessageCodesSizeWithFfByte) {
  // 16 UUID bytes plus 239 message bytes make a 255-byte payload, which is written as 0xFF
  // followed by 0x00, so the unit has two size bytes instead of one.
  transformer_->QueueMessage(std::string(239, 'm'), 5);
  TestFrame* out = Send(slice_, false);
  ASSERT_NE(out, nullptr);
  const Bytes bytes = out->bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0, 0, 0, 1, 0x06, 0x05, 0xFF, 0x00}));
  EXPECT_EQ(bytes.size(), 4 + 1 + 1 + 2 + 16 + 239 + 1 + slice_.size());
}

TEST_F(FrameH264SEITransformerTest, KeyFrameFragmentsFollowTheUnits) {
  // A 3-byte start code on the IDR slice and an old SEI unit that is left out.
  const Bytes sps = Nal(0x67, true, 0x42, 6), pps = Nal(0x68, true, 0xCE, 3), oldSei = Nal(0x06, false, 0x05, 4),
              idr = Nal(0x65, false, 0x88, 25);
  // The sizes are 11 (SPS), 8 (PPS), 8 (old SEI, 3-byte start code) and 29 (IDR, 3-byte start
  // code). The old SEI is removed, and the new one, 7 + 16 + 4 = 27 bytes, goes right after the
  // PPS.
  transformer_->QueueMessage("key", 5);
  TestFrame* out = Send(Cat({sps, pps, oldSei, idr}), true);
  ASSERT_NE(out, nullptr);
  const Bytes sei = Cat({{0, 0, 0, 1, 0x06, 0x05, 0x13}, kUuid, {'k', 'e', 'y', 0x80}});
  EXPECT_EQ(out->bytes(), Cat({sps, pps, sei, idr}));
  // seiAt = 11 + 8 = 19, so the expected fragments are {4,7}, {15,4}, {23,23} and {19 + 27 + 3 =
  // 49, 26}. The IDR keeps its 3-byte start code, and its offset reflects that.
  const size_t seiAt = sps.size() + pps.size();
  const std::vector<std::pair<size_t, size_t>> expected = {
      {4, sps.size() - 4},
      {sps.size() + 4, pps.size() - 4},
      {seiAt + 4, sei.size() - 4},
      {seiAt + sei.size() + 3, idr.size() - 3}};
  EXPECT_EQ(out->fragments(), expected);
}

TEST_F(FrameH264SEITransformerTest, OneMessagePerFrameInOrder) {
  for (const char* text : {"first", "second", "third"}) transformer_->QueueMessage(text, 5);
  EXPECT_EQ(transformer_->QueuedCount(), 3u);
  for (int i = 0; i < 5; ++i) Send(slice_, false);
  ASSERT_EQ(sink_->frames.size(), 5u);
  const std::vector<std::string> texts = {"first", "second", "third"};
  for (size_t i = 0; i < 3; ++i) {
    const Bytes bytes = sink_->frames[i]->bytes();
    // Messages leave the queue first in, first out, one per frame. The text starts after the
    // 4-byte start code, the three header, type and size bytes, and the 16 UUID bytes, at offset
    // 23.
    const size_t at = 4 + 3 + 16;
    EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + texts[i].size()), texts[i]);
  }
  // Frames four and five find the queue empty and pass byte for byte.
  EXPECT_EQ(sink_->frames[3]->bytes(), slice_);
  EXPECT_EQ(sink_->frames[4]->bytes(), slice_);
}

// A frame whose SSRC has no registered sink does not reach the per-SSRC sink. A warning is logged
// and the queued message stays for a later frame.
TEST_F(FrameH264SEITransformerTest, UnknownSsrcLeavesQueueAsItWas) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  transformer_->QueueMessage("waiting", 5);
  EXPECT_EQ(Send(slice_, false, 2222), nullptr);
  EXPECT_TRUE(log.Contains("FrameH264SEITransformer::TransformFrame() sink_callback is NULL"));
  EXPECT_EQ(transformer_->QueuedCount(), 1u);

  // With a callback for all frames the frame reaches it unchanged.
  auto all = rtc::make_ref_counted<FrameSink>();
  transformer_->RegisterTransformedFrameCallback(all);
  transformer_->TransformFrame(std::make_unique<TestFrame>(slice_, false), 2222);
  ASSERT_EQ(all->frames.size(), 1u);
  EXPECT_EQ(all->frames[0]->bytes(), slice_);
  // Delivery through the all-frames callback does not consume the queued message either.
  EXPECT_EQ(transformer_->QueuedCount(), 1u);

  // Unregistered sinks get nothing more.
  transformer_->UnregisterTransformedFrameSinkCallback(kSsrc);
  transformer_->UnregisterTransformedFrameCallback();
  transformer_->TransformFrame(std::make_unique<TestFrame>(slice_, false), kSsrc);
  // sink_ has had no frame in this test, because the only earlier frame went to SSRC 2222; staying
  // empty shows the unregistered sink got nothing.
  EXPECT_TRUE(sink_->frames.empty());
  EXPECT_EQ(all->frames.size(), 1u);
}

TEST_F(FrameH264SEITransformerTest, FrameThatCannotTakeTheMessagePassesAndMessageWaits) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  transformer_->QueueMessage("later", 5);
  const Bytes onlySps = Nal(0x67, true, 0x42, 6);
  TestFrame* out = Send(onlySps, false);  // no non-IDR slice
  ASSERT_NE(out, nullptr);
  // The frame passes unchanged rather than being held back; only the message waits.
  EXPECT_EQ(out->bytes(), onlySps);
  EXPECT_EQ(transformer_->QueuedCount(), 1u);
  out = Send(slice_, false);
  // The next slice carries the message: 4 + 3 + 16 header bytes, 5 message bytes and the trailing
  // byte.
  EXPECT_EQ(out->bytes().size(), slice_.size() + 4 + 3 + 16 + 5 + 1);

  // A message with a zero byte can never be written: dropped, frame unchanged.
  transformer_->QueueMessage(std::string("a\0b", 3), 5);
  out = Send(slice_, false);
  EXPECT_EQ(out->bytes(), slice_);
  // The queue is empty afterwards, so the refused message is not retried on later frames.
  EXPECT_EQ(transformer_->QueuedCount(), 0u);
  EXPECT_TRUE(log.Contains("message dropped"));
}

// A producer queues 200 messages while an encoder thread sends 800 frames, so QueueMessage and
// TransformFrame run on two threads at once.
TEST_F(FrameH264SEITransformerTest, QueueAndTransformOnTwoThreads) {
  constexpr int kMessages = 200;
  std::thread producer([this] {
    for (int i = 0; i < kMessages; ++i) transformer_->QueueMessage("m" + std::to_string(i), 5);
  });
  std::thread encoder([this] {
    for (int sent = 0; sent < 4 * kMessages; ++sent)
      transformer_->TransformFrame(std::make_unique<TestFrame>(slice_, false), kSsrc);
  });
  producer.join();
  encoder.join();
  // Every frame carries at most one message, every message lands once.
  int carried = 0;
  // A frame longer than slice_ carried a message. Carried plus still-queued must equal 200, so no
  // message is lost or written twice. The sink is read without its lock only after both threads
  // have joined.
  for (const auto& frame : sink_->frames) carried += frame->bytes().size() > slice_.size() ? 1 : 0;
  EXPECT_EQ(static_cast<size_t>(carried) + transformer_->QueuedCount(), static_cast<size_t>(kMessages));
}

// --- ffmpeg decodes a transformed x264 clip to the same frames.

std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  // Splits the stream at each 4-byte start code whose NAL type (the low five header bits) is 9,
  // the access unit delimiter that aud=1 makes x264 emit. Bytes before the first delimiter are
  // dropped, and i + 4 < size keeps stream[i + 4] in bounds.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1F) == 9)
      starts.push_back(i);
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k)
    units.emplace_back(stream.begin() + starts[k], stream.begin() + (k + 1 < starts.size() ? starts[k + 1] : stream.size()));
  return units;
}

// True when any NAL unit in the access unit has type 5, an IDR slice; Send uses this as the
// key-frame flag.
bool HasIdr(const Bytes& au) {
  for (const auto& unit : vrtc::H264::FindNaluIndices(au.data(), au.size()))
    if ((au[unit.payload_start_offset] & 0x1F) == 5) return true;
  return false;
}

// Decodes `path` with ffmpeg's framemd5 output and returns one line per decoded frame holding only
// the hash. A failed run is recorded as a test failure together with ffmpeg's output.
std::string FrameMd5s(const std::string& path) {
  ::test::CommandResult r = ::test::RunCommand("ffmpeg -hide_banner -loglevel error -i " + ::test::ShellQuoted(path) +
                                           " -f framemd5 - 2>&1");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line, md5s;
  // Lines starting with '#' are headers and are skipped. Each other line keeps the text after its
  // last comma; a line without a comma gives rfind npos, and npos + 1 wraps to 0, so the whole
  // line is kept.
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') md5s += line.substr(line.rfind(',') + 1) + "\n";
  return md5s;
}

// Encodes 20 frames of a test pattern with x264, using no B-frames, a key frame every 10 frames
// and a delimiter before each frame. It tags every access unit with its own message and requires
// ffmpeg to decode the tagged stream to the same 20 frame hashes as the original.
TEST_F(FrameH264SEITransformerTest, FfmpegDecodesTransformedClipToSameFrames) {
  if (::test::FindTool("ffmpeg").empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg not installed");
  ::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string original = dir.path() + "/original.h264";
  const std::string tagged = dir.path() + "/tagged.h264";
  ::test::CommandResult made = ::test::RunCommand(
      "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 20 -c:v libx264 "
      "-bf 0 -x264-params aud=1:keyint=10 " + ::test::ShellQuoted(original) + " 2>&1");
  // Only a failure whose output mentions libx264 counts as a missing encoder; any other failure
  // trips the assertion below.
  if (made.exit_status != 0 && made.output.find("libx264") != std::string::npos)
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg without libx264: " << made.output);
  ASSERT_EQ(made.exit_status, 0) << made.output;
  std::ifstream in(original, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<Bytes> units = SplitAccessUnits(stream);
  ASSERT_EQ(units.size(), 20u);

  // All 20 messages are queued before the first frame, so frame i must take message i.
  for (size_t i = 0; i < units.size(); ++i) transformer_->QueueMessage("frame-" + std::to_string(i), 5);
  Bytes rewritten;
  for (size_t i = 0; i < units.size(); ++i) {
    const Bytes& au = units[i];
    TestFrame* out = Send(au, HasIdr(au));
    ASSERT_NE(out, nullptr);
    const Bytes bytes = out->bytes();
    // Each frame carries its own message (the encoder's SEI of the first
    // key frame is left out).
    const std::string text = "frame-" + std::to_string(i);
    const Bytes tag = Cat({kUuid, Bytes(text.begin(), text.end()), {0x80}});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()), bytes.end()) << text;
    // The fragments are the frame's NAL units, each without start code.
    std::vector<std::pair<size_t, size_t>> units;
    for (const auto& unit : vrtc::H264::FindNaluIndices(bytes.data(), bytes.size()))
      units.emplace_back(unit.payload_start_offset, unit.payload_size);
    EXPECT_EQ(out->fragments(), units);
    rewritten.insert(rewritten.end(), bytes.begin(), bytes.end());
  }
  // Every message was used, one per access unit.
  EXPECT_EQ(transformer_->QueuedCount(), 0u);
  std::ofstream(tagged, std::ios::binary)
      .write(reinterpret_cast<const char*>(rewritten.data()), static_cast<std::streamsize>(rewritten.size()));
  const std::string before = FrameMd5s(original);
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 20);
  // Equal per-frame hashes show that the SEI rewriting changed no decoded picture.
  EXPECT_EQ(FrameMd5s(tagged), before);
}

}  // namespace
}  // namespace sfuclient
