// The composite engine's ownership and destruction order, and the RTP
// parameter checks an application's change must pass, with their exact
// messages and order.
#include "media/base/media_engine.h"

#include <string>
#include <vector>

#include "call/audio_state.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Test double that records its Init call and its destruction into a log shared with the video
// fake, so the test can read the order in which the composite engine touches its parts. Every
// other member returns an empty or null value.
class FakeVoiceEngine : public VoiceEngineInterface {
 public:
  // The log is borrowed, not owned. It must outlive the engine, which holds here because the
  // vector is declared before the engine's scope opens.
  explicit FakeVoiceEngine(std::vector<std::string>* events) : events_(events) {}
  ~FakeVoiceEngine() override { events_->push_back("voice destroyed"); }
  void Init() override { events_->push_back("voice init"); }
  rtc::scoped_refptr<vrtc::AudioState> GetAudioState() const override { return nullptr; }
  VoiceMediaChannel* CreateMediaChannel(vrtc::Call*, const MediaConfig&, const AudioOptions&,
                                        const vrtc::CryptoOptions&) override {
    return nullptr;
  }
  const std::vector<AudioCodec>& send_codecs() const override { return codecs_; }
  const std::vector<AudioCodec>& recv_codecs() const override { return codecs_; }
  std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const override {
    return {};
  }
  bool StartAecDump(FILE*, int64_t) override { return false; }
  void StopAecDump() override {}
  rtc::scoped_refptr<vrtc::AudioProcessing> GetAudioProcessing() const override {
    return nullptr;
  }
  rtc::scoped_refptr<vrtc::AudioDeviceModule> GetAudioDeviceModule() const override {
    return nullptr;
  }

 private:
  std::vector<std::string>* events_;
  std::vector<AudioCodec> codecs_;
};

// Video counterpart that records only its destruction, so an Init on the composite shows up in the
// log as the voice entry alone.
class FakeVideoEngine : public VideoEngineInterface {
 public:
  explicit FakeVideoEngine(std::vector<std::string>* events) : events_(events) {}
  ~FakeVideoEngine() override { events_->push_back("video destroyed"); }
  VideoMediaChannel* CreateMediaChannel(vrtc::Call*, const MediaConfig&, const VideoOptions&,
                                        const vrtc::CryptoOptions&,
                                        vrtc::VideoBitrateAllocatorFactory*) override {
    return nullptr;
  }
  std::vector<VideoCodec> codecs() const override { return {}; }
  std::vector<vrtc::RtpHeaderExtensionCapability> GetRtpHeaderExtensions() const override {
    return {};
  }

 private:
  std::vector<std::string>* events_;
};

TEST(CompositeMediaEngineTest, OwnsBothEnginesAndDestroysVideoFirst) {
  std::vector<std::string> events;
  auto voice = std::make_unique<FakeVoiceEngine>(&events);
  auto video = std::make_unique<FakeVideoEngine>(&events);
  // Raw pointers are taken before ownership moves into the composite, so the test can still check
  // identity afterwards.
  VoiceEngineInterface* voice_ptr = voice.get();
  VideoEngineInterface* video_ptr = video.get();
  {
    std::unique_ptr<MediaEngineInterface> engine =
        std::make_unique<CompositeMediaEngine>(std::move(voice), std::move(video));
    EXPECT_EQ(voice_ptr, engine->voice());
    EXPECT_EQ(video_ptr, engine->video());
    // Both the non-const and the const accessors must hand back the very engines passed in.
    const MediaEngineInterface& const_engine = *engine;
    EXPECT_EQ(voice_ptr, const_engine.voice());
    EXPECT_EQ(video_ptr, const_engine.video());
    EXPECT_TRUE(engine->Init());
    // Init produced exactly one entry and nothing was destroyed yet, so the composite kept both
    // engines alive while in scope.
    EXPECT_EQ(std::vector<std::string>{"voice init"}, events);
  }
  // Leaving the scope destroys the composite through the base pointer. The log must then show
  // video destroyed before voice.
  EXPECT_EQ((std::vector<std::string>{"voice init", "video destroyed", "voice destroyed"}), events);
}

// Builds parameters with `count` default-constructed encodings. The "defaults pass" case shows
// that such encodings satisfy every value check.
vrtc::RtpParameters WithEncodings(size_t count) {
  vrtc::RtpParameters parameters;
  parameters.encodings.resize(count);
  return parameters;
}

// One row of the table: the parameters in force, the proposed change, and the exact error type and
// message expected. NONE pairs with an empty message.
struct CheckCase {
  const char* name;
  vrtc::RtpParameters old_parameters;
  vrtc::RtpParameters parameters;
  vrtc::RTCErrorType type;
  std::string message;
};

// Each row runs the check once. The rows also pin which error wins when several apply. For
// example, an SSRC change is reported ahead of a bitrate_priority of 0 on the same encoding, so
// modification checks run before value checks.
TEST(RtpParameterChecksTest, ValuesAndModifications) {
  std::vector<CheckCase> cases;
  auto add = [&cases](const char* name, vrtc::RtpParameters old_parameters,
                      vrtc::RtpParameters parameters, vrtc::RTCErrorType type,
                      std::string message) {
    cases.push_back({name, std::move(old_parameters), std::move(parameters), type,
                     std::move(message)});
  };
  using vrtc::RTCErrorType;
  const vrtc::RtpParameters two = WithEncodings(2);

  add("no encodings", vrtc::RtpParameters(), vrtc::RtpParameters(), RTCErrorType::NONE, "");
  add("defaults pass", two, two, RTCErrorType::NONE, "");
  {
    vrtc::RtpParameters p = two;
    p.encodings[1].max_bitrate_bps = 300000;
    // A changed max bitrate on its own is an allowed modification.
    add("only a bitrate changed", two, p, RTCErrorType::NONE, "");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[0].bitrate_priority = 0;
    add("bitrate priority 0", two, p, RTCErrorType::INVALID_RANGE,
        "Attempted to set RtpParameters bitrate_priority to an invalid number. bitrate_priority "
        "must be > 0.");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[1].scale_resolution_down_by = 0.5;
    add("scale below 1", two, p, RTCErrorType::INVALID_RANGE,
        "Attempted to set RtpParameters scale_resolution_down_by to an invalid number. "
        "scale_resolution_down_by must be >= 1.0");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[0].min_bitrate_bps = 200;
    p.encodings[0].max_bitrate_bps = 100;
    add("min above max", two, p, RTCErrorType::INVALID_RANGE,
        "Attempted to set RtpParameters min bitrate larger than max bitrate.");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[0].num_temporal_layers = 5;
    p.encodings[1].num_temporal_layers = 5;
    // The same count on every encoding is not a mismatch, so the range check on the value is the
    // one that fails.
    add("five temporal layers", two, p, RTCErrorType::INVALID_RANGE,
        "Attempted to set RtpParameters num_temporal_layers to an invalid number.");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[1].num_temporal_layers = 3;
    // Only encoding 1 differs from encoding 0, which is unset. The message therefore names index
    // 1, and the type is a modification error rather than a range error.
    add("temporal layers set on the second only", two, p, RTCErrorType::INVALID_MODIFICATION,
        "Attempted to set RtpParameters num_temporal_layers at encoding layer i: 1 to a "
        "different value than other encoding layers.");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[0].requested_resolution = vrtc::Resolution{0, 720};
    // A zero dimension is reported as INVALID_MODIFICATION, not INVALID_RANGE.
    add("zero width", two, p, RTCErrorType::INVALID_MODIFICATION,
        "The resolution dimensions must be positive.");
  }
  {
    // The first failing test of the first failing encoding decides.
    vrtc::RtpParameters p = two;
    p.encodings[0].scale_resolution_down_by = 0.5;
    p.encodings[0].bitrate_priority = -1;
    add("priority before scale", two, p, RTCErrorType::INVALID_RANGE,
        "Attempted to set RtpParameters bitrate_priority to an invalid number. bitrate_priority "
        "must be > 0.");
  }
  // Two encodings become one. The single new encoding holds defaults, so only the count can fail.
  add("encoding count", two, WithEncodings(1), RTCErrorType::INVALID_MODIFICATION,
      "Attempted to set RtpParameters with different encoding count");
  {
    vrtc::RtpParameters p = two;
    p.rtcp.reduced_size = true;
    p.encodings[0].rid = "x";  // RTCP is checked first
    add("RTCP", two, p, RTCErrorType::INVALID_MODIFICATION,
        "Attempted to set RtpParameters with modified RTCP parameters");
  }
  {
    vrtc::RtpParameters p = two;
    p.header_extensions.emplace_back("urn:ietf:params:rtp-hdrext:toffset", 2);
    p.encodings[0].ssrc = 9;
    add("header extensions", two, p, RTCErrorType::INVALID_MODIFICATION,
        "Attempted to set RtpParameters with modified header extensions");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[1].rid = "h1";
    p.encodings[0].ssrc = 9;  // RIDs are checked before SSRCs
    add("RID", two, p, RTCErrorType::INVALID_MODIFICATION,
        "Attempted to change RID values in the encodings.");
  }
  {
    vrtc::RtpParameters p = two;
    p.encodings[1].ssrc = 9;
    p.encodings[1].bitrate_priority = 0;
    add("SSRC", two, p, RTCErrorType::INVALID_MODIFICATION,
        "Attempted to set RtpParameters with modified SSRC");
  }

  // Indexed by the integer value of RTCErrorType. Only the three entries this test uses are
  // filled.
  const char* kTypeNames[] = {"NONE", "", "", "", "INVALID_RANGE", "", "", "INVALID_MODIFICATION"};
  for (const CheckCase& c : cases) {
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    vrtc::RTCError error =
        CheckRtpParametersInvalidModificationAndValues(c.old_parameters, c.parameters);
    EXPECT_EQ(c.type, error.type()) << c.name;
    EXPECT_EQ(c.message, error.message()) << c.name;
    if (c.type == RTCErrorType::NONE) {
      // A passing check must log nothing at error level.
      EXPECT_TRUE(log.texts(rtc::LS_ERROR).empty()) << c.name;
    } else {
      // A failing check logs its message followed by the type's name in parentheses, e.g. "...with
      // different encoding count (INVALID_MODIFICATION)".
      EXPECT_TRUE(log.Contains(c.message + " (" + kTypeNames[static_cast<int>(c.type)] + ")",
                               rtc::LS_ERROR))
          << c.name;
    }
  }
}

TEST(RtpParameterChecksTest, CreatedParameters) {
  // With one encoding, the defaults are: active, priority 1.0 and no SSRC.
  vrtc::RtpParameters one = CreateRtpParametersWithOneEncoding();
  ASSERT_EQ(1u, one.encodings.size());
  EXPECT_TRUE(one.encodings[0].active);
  EXPECT_EQ(1.0, one.encodings[0].bitrate_priority);
  EXPECT_FALSE(one.encodings[0].ssrc);

  StreamParams stream;
  stream.cname = "cname";
  // Six SSRCs. The SIM group names 1, 2 and 3, and a single FID group pairs 1 with 11.
  stream.ssrcs = {1, 2, 3, 11, 12, 13};
  stream.ssrc_groups.emplace_back("SIM", std::vector<uint32_t>{1, 2, 3});
  stream.ssrc_groups.emplace_back("FID", std::vector<uint32_t>{1, 11});
  stream.rids = {RidDescription("h", RidDirection::kSend), RidDescription("m", RidDirection::kSend),
                 RidDescription("l", RidDirection::kSend), RidDescription("x", RidDirection::kSend)};
  vrtc::RtpParameters parameters = CreateRtpParametersWithEncodings(stream);
  // Three encodings follow the three SIM SSRCs. The fourth RID "x" and the FID SSRC 11 produce no
  // encoding.
  ASSERT_EQ(3u, parameters.encodings.size());
  const char* rids[] = {"h", "m", "l"};
  for (size_t i = 0; i < 3; ++i) {
    // value_or(0) makes a missing SSRC fail, since the expected values start at 1.
    EXPECT_EQ(static_cast<uint32_t>(i + 1), parameters.encodings[i].ssrc.value_or(0));
    EXPECT_EQ(rids[i], parameters.encodings[i].rid);
  }
  EXPECT_EQ("cname", parameters.rtcp.cname);

  StreamParams single;
  single.ssrcs = {7};
  single.rids = {};
  // A stream with one SSRC and no RIDs yields one encoding with that SSRC and an empty RID.
  parameters = CreateRtpParametersWithEncodings(single);
  ASSERT_EQ(1u, parameters.encodings.size());
  EXPECT_EQ(7u, parameters.encodings[0].ssrc.value_or(0));
  EXPECT_EQ("", parameters.encodings[0].rid);
}

}  // namespace
}  // namespace rtcmedia
