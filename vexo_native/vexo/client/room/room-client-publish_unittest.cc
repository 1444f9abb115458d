/*
 * Checks the publishing rules that need no room: the video encoding list built from
 * VideoEncodingRules, audio and video codec options, produce body values and answers, the mapping
 * of produce failures to events, and H.264 frame assembly with its 90 kHz timestamp. Each test
 * calls the rule functions directly and compares their outputs, mostly through tables of cases.
 * Frame assembly is called several times with the same SPS and PPS vectors, which carry state from
 * one call to the next.
 */
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;

// The start code length can be chosen, 4 bytes or 3. The filler bytes are 0x40 + i, which are
// non-zero for the small sizes used, so no start code appears inside a payload.
std::vector<uint8_t> Nal(uint8_t header, size_t payload, bool four_byte_start = true) {
  std::vector<uint8_t> unit = four_byte_start ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{0, 0, 1};
  unit.push_back(header);
  for (size_t i = 0; i < payload; ++i) unit.push_back(static_cast<uint8_t>(0x40 + i));
  return unit;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// deviceType 3 gives a single active encoding with no frame rate. The h265 and single-layer cases
// give two encodings with the first active. The other cases give four encodings with only the
// second active; the svc case adds 3 temporal layers to each.
TEST(PublishEncodingsTest, TableOfCases) {
  struct Case {
    const char* name;
    VideoEncodingRules rules;
    int32_t deviceType;
    std::vector<int> framerates;  // -1: unset
    std::vector<bool> active;
    int temporalLayers;  // 0: unset
  };
  VideoEncodingRules h265;
  h265.h265 = true;
  VideoEncodingRules svc;
  svc.h264Svc = true;
  svc.temporalLayers = 3;
  VideoEncodingRules three;
  three.fpsList = "5,6,7";
  VideoEncodingRules single;
  single.multiLayers = false;
  VideoEncodingRules junk;
  junk.fpsList = "a,,8,9,x";
  const Case cases[] = {
      {"screen", VideoEncodingRules(), 3, {-1}, {true}, 0},
      {"h265", h265, 1, {15, 20}, {true, false}, 0},
      {"default list", VideoEncodingRules(), 1, {10, 10, 20, 20}, {false, true, false, false}, 0},
      {"svc", svc, 1, {10, 10, 20, 20}, {false, true, false, false}, 3},
      {"three numbers", three, 1, {10, 12, 15, 20}, {false, true, false, false}, 0},
      {"no multi layers", single, 1, {15, 20}, {true, false}, 0},
      {"not numbers count 0", junk, 1, {0, 8, 9, 0}, {false, true, false, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool svcApplied = false;
    const auto encodings = BuildVideoEncodingList(c.rules, c.deviceType, &svcApplied);
    ASSERT_EQ(encodings.size(), c.framerates.size());
    // svcApplied must be set exactly when temporal layers appear on the encodings.
    EXPECT_EQ(svcApplied, c.temporalLayers > 0);
    for (size_t i = 0; i < encodings.size(); ++i) {
      EXPECT_EQ(encodings[i].max_framerate.value_or(-1), c.framerates[i]);
      EXPECT_EQ(encodings[i].active, c.active[i]);
      EXPECT_EQ(encodings[i].num_temporal_layers.value_or(0), c.temporalLayers);
    }
  }
  // Called without the svc out-pointer. The two layers scale down by 4 and by 1.
  const auto two = BuildVideoEncodingList(h265, 1);
  EXPECT_DOUBLE_EQ(two[0].scale_resolution_down_by.value_or(0), 4.0);
  EXPECT_DOUBLE_EQ(two[1].scale_resolution_down_by.value_or(0), 1.0);
}

TEST(PublishCodecOptionsTest, AudioAndVideo) {
  bool stereo = true;
  // stereo 0 turns stereo off and adds a max playback rate of 16000 and a max average bitrate of
  // 32000. stereo 1 leaves both out, and the out flag follows the setting.
  EXPECT_EQ(AudioCodecOptions({{"stereo", 0}}, &stereo),
            json({{"opusStereo", false}, {"opusDtx", true}, {"opusFec", true}, {"opusMaxPlaybackRate", 16000},
                  {"opusMaxAverageBitrate", 32000}}));
  EXPECT_FALSE(stereo);
  EXPECT_EQ(AudioCodecOptions({{"stereo", 1}}, &stereo), json({{"opusStereo", true}, {"opusDtx", true}, {"opusFec", true}}));
  EXPECT_TRUE(stereo);
  // The string "1" is not the number 1, so it reads as mono.
  EXPECT_EQ(AudioCodecOptions({{"stereo", "1"}})["opusStereo"], false);

  // For "1080" all three bitrates are scaled by 1.5: 1000 becomes 1500, 4000 becomes 6000 and 300
  // becomes 450. preferCodec defaults to "H264".
  const json full = VideoCodecOptions({{"resolution", "1080"}}, 1000, 4000, 300);
  EXPECT_EQ(full, json({{"videoVrtcStartBitrate", 1500}, {"videoVrtcMaxBitrate", 6000}, {"videoVrtcMinBitrate", 450},
                        {"preferCodec", "H264"}}));
  // "720" keeps the bitrates as given, and preferCodec is taken from the options.
  const json hd = VideoCodecOptions({{"resolution", "720"}, {"preferCodec", "H265"}}, 1000, 4000, 300);
  EXPECT_EQ(hd["videoVrtcStartBitrate"], 1000);
  EXPECT_EQ(hd["videoVrtcMinBitrate"], 300);
  EXPECT_EQ(hd["preferCodec"], "H265");
  // 333 × 1.5 = 499.5, which is cut to 499.
  EXPECT_EQ(VideoCodecOptions({{"resolution", "1080"}}, 333, 1, 1)["videoVrtcStartBitrate"], 499);
}

TEST(ProduceRequestTest, BodyValues) {
  ProduceBodyValues values;
  std::string why;
  // For audio with empty options, streamName is the prefix plus the kind, resolution is "1",
  // customStreamType is "0", and deviceType and highPriority are 0.
  ASSERT_TRUE(ReadProduceBodyValues("t1", "audio", json::object(), &values, &why));
  EXPECT_EQ(values.streamName, "t1audio");
  EXPECT_EQ(values.resolution, "1");
  EXPECT_EQ(values.customStreamType, "0");
  EXPECT_EQ(values.deviceType, 0);
  EXPECT_EQ(values.highPriority, 0);

  values = ProduceBodyValues();
  ASSERT_TRUE(ReadProduceBodyValues(
      "t1", "video", {{"resolution", "720"}, {"deviceType", "1"}, {"customStreamType", "3"}, {"highPriority", 7}},
      &values, &why));
  EXPECT_EQ(values.streamName, "t1video");
  EXPECT_EQ(values.resolution, "720");
  EXPECT_EQ(values.deviceType, 0) << "a string deviceType counts as 0";
  EXPECT_EQ(values.customStreamType, "3");
  EXPECT_EQ(values.highPriority, 7);

  // Video is refused without a resolution and with a numeric one. Audio is refused when
  // customStreamType is a number.
  EXPECT_FALSE(ReadProduceBodyValues("t1", "video", json::object(), &values, &why));
  EXPECT_FALSE(ReadProduceBodyValues("t1", "video", {{"resolution", 720}}, &values, &why));
  EXPECT_FALSE(ReadProduceBodyValues("t1", "audio", {{"customStreamType", 3}}, &values, &why));
}

TEST(ProduceRequestTest, Answers) {
  struct Case {
    const char* answer;
    bool ok;
    const char* streamId;
    const char* producerId;
  };
  const Case cases[] = {
      {R"({"streamId":"s","producerId":"p"})", true, "s", "p"},
      {R"({"streamId":"s"})", true, "s", ""},
      {R"({"producerId":"p"})", true, "", "p"},
      {"not json", false, "", ""},
      {"[1]", false, "", ""},
      {R"({"streamId":1,"producerId":"p"})", false, "", ""},
  };
  // Both outputs start as "x", so each case shows that the parser overwrites them even on failure
  // and leaves a missing field empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string streamId = "x";
    std::string producerId = "x";
    std::string why;
    EXPECT_EQ(ParseProduceAnswer(c.answer, &streamId, &producerId, &why), c.ok);
    EXPECT_EQ(streamId, c.streamId);
    EXPECT_EQ(producerId, c.producerId);
  }
}

// Each case maps a failed produce to whether an event is raised, and to its status, event number
// and text.
TEST(ProduceRequestTest, FailureEvents) {
  struct Case {
    bool data;
    int32_t code;
    const char* label;
    json appData;
    bool raised;
    int32_t status;
    int32_t event;
    std::string text;
  };
  // For non-data producers, -1505 maps to -1204 for video and -1203 for audio, with different
  // separators in the text. -1401 keeps its code for any label. -1521 sends the app data plus kind
  // as JSON, with a non-integer deviceType turned to null. Other labels raise nothing. Data
  // producers with -1500 raise event 39 for image and asr; chat raises only on -1401.
  const Case cases[] = {
      {false, -1505, "video", json::object(), true, -1204, 38, "publish  video stream error-1505"},
      {false, -1505, "audio", json::object(), true, -1203, 38, "publish  audio stream error:-1505"},
      {false, -1401, "audio", json::object(), true, -1401, 38, "onProduce error"},
      {false, -1521, "video", {{"deviceType", 1}}, true, -1521, 38, R"({"deviceType":1,"kind":"video"})"},
      {false, -1521, "video", {{"deviceType", "1"}}, true, -1521, 38, R"({"deviceType":null,"kind":"video"})"},
      {false, -1505, "other", json::object(), false, 0, 0, ""},
      {true, -1500, "image", json::object(), true, -1203, 39, "publish image stream error"},
      {true, -1500, "asr", json::object(), true, -1204, 39, "publish asr stream error"},
      {true, -1500, "chat", json::object(), false, 0, 0, ""},
      {true, -1401, "chat", json::object(), true, -1401, 38, "onProduce error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.code));
    int32_t status = 0;
    int32_t event = 0;
    std::string text;
    EXPECT_EQ(ProduceFailureEvent(c.data, c.code, c.label, c.appData, &status, &event, &text), c.raised);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(event, c.event);
    EXPECT_EQ(text, c.text);
  }
}

TEST(PushedFrameTest, ParameterSetsAreKeptAndPutInFrontOfBareIdrFrames) {
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  // A first IDR frame before any parameter set goes out as it is.
  const std::vector<uint8_t> bare_idr = Concat({Nal(0x65, 10)});
  // With no stored sets, a bare IDR passes through unchanged and still counts as key.
  PushedH264Frame first = AssembleH264Frame(bare_idr.data(), bare_idr.size(), &sps, &pps);
  EXPECT_TRUE(first.key);
  EXPECT_EQ(first.buffer, bare_idr);

  const std::vector<uint8_t> full = Concat({Nal(0x67, 4), Nal(0x68, 2, false), Nal(0x65, 10)});
  // This frame carries its own sets. Each set is stored together with its start code, the PPS with
  // its 3-byte one.
  PushedH264Frame second = AssembleH264Frame(full.data(), full.size(), &sps, &pps);
  EXPECT_TRUE(second.key);
  EXPECT_EQ(second.buffer, full) << "a frame with its own parameter sets is not given them twice";
  EXPECT_EQ(sps, Nal(0x67, 4));
  EXPECT_EQ(pps, Nal(0x68, 2, false));

  // The same bare IDR as before now gets the stored sets put in front of it.
  PushedH264Frame third = AssembleH264Frame(bare_idr.data(), bare_idr.size(), &sps, &pps);
  EXPECT_TRUE(third.key);
  EXPECT_EQ(third.buffer, Concat({Nal(0x67, 4), Nal(0x68, 2, false), Nal(0x65, 10)}));
  ASSERT_EQ(third.nalus.size(), 3u);
  // Fragments exclude the start codes: 4 + 5, then 3 + 3, then 4 + 11.
  EXPECT_EQ(third.nalus[0].payload_start_offset, 4u);
  EXPECT_EQ(third.nalus[0].payload_size, 5u);
  EXPECT_EQ(third.nalus[1].payload_start_offset, 12u);
  EXPECT_EQ(third.nalus[1].payload_size, 3u);
  EXPECT_EQ(third.nalus[2].payload_start_offset, 19u);
  EXPECT_EQ(third.nalus[2].payload_size, 11u);

  // A non-IDR slice is not key and gets nothing put in front.
  const std::vector<uint8_t> delta = Nal(0x41, 20);
  PushedH264Frame fourth = AssembleH264Frame(delta.data(), delta.size(), &sps, &pps);
  EXPECT_FALSE(fourth.key);
  EXPECT_EQ(fourth.buffer, delta);

  const std::vector<uint8_t> trailing_start = {0, 0, 0, 1, 0x41, 1, 2, 0, 0, 1};
  PushedH264Frame fifth = AssembleH264Frame(trailing_start.data(), trailing_start.size(), &sps, &pps);
  EXPECT_EQ(fifth.nalus.size(), 1u) << "an empty unit at the end is no fragment";
}

TEST(PushedFrameTest, RtpTimestampIsNinetyKilohertzWrapped) {
  // 1 ms is 90 ticks of the 90 kHz clock.
  EXPECT_EQ(RtpTimestampOfCaptureMs(1), 90u);
  EXPECT_EQ(RtpTimestampOfCaptureMs(1000), 90000u);
  // 2^32 / 90 ms later the clock wraps.
  const int64_t ms = 50000000;  // 4.5e9 ticks
  // 4500000000 − 4294967296 = 205032704 is the expected value.
  EXPECT_EQ(RtpTimestampOfCaptureMs(ms), static_cast<uint32_t>(4500000000ull & 0xFFFFFFFFull));
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
