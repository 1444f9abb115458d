// Payload types of audio formats: RFC 3551's static table, the numbers this
// system always uses, and dynamic numbers from 96 to 127.
#include "media/engine/payload_type_mapper.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtcmedia {
namespace {

using vrtc::SdpAudioFormat;

// RFC 3551 section 6, table 4: the audio encodings with static payload
// types, as "encoding name, payload type, clock rate, channels". MPA gives
// no channel count, so it is listed with 0.
constexpr const char* kRfc3551Table[] = {
    "PCMU 0 8000 1", "GSM 3 8000 1",   "G723 4 8000 1",    "DVI4 5 8000 1",
    "DVI4 6 16000 1", "LPC 7 8000 1",  "PCMA 8 8000 1",    "G722 9 8000 1",
    "L16 10 44100 2", "L16 11 44100 1", "QCELP 12 8000 1", "CN 13 8000 1",
    "MPA 14 90000 0", "G728 15 8000 1", "DVI4 16 11025 1", "DVI4 17 22050 1",
    "G729 18 8000 1",
};

TEST(PayloadTypeMapperTest, StaticTypesFollowRfc3551) {
  PayloadTypeMapper mapper;
  for (const char* row : kRfc3551Table) {
    char name[16];
    int payload_type = 0, clockrate = 0, channels = 0;
    ASSERT_EQ(4, sscanf(row, "%15s %d %d %d", name, &payload_type, &clockrate, &channels)) << row;
    EXPECT_EQ(payload_type, mapper.GetMappingFor(SdpAudioFormat(name, clockrate, channels)))
        << row;
  }
  EXPECT_EQ(14, mapper.GetMappingFor(SdpAudioFormat("MPA", 90000, 1)));
}

TEST(PayloadTypeMapperTest, SystemTypes) {
  struct Case {
    SdpAudioFormat format;
    absl::optional<int> expected;
  };
  PayloadTypeMapper mapper;
  const SdpAudioFormat::Parameters opus_params = {{"minptime", "10"}, {"useinbandfec", "1"}};
  const std::vector<Case> cases = {
      {SdpAudioFormat("opus", 48000, 2, opus_params), 111},
      {SdpAudioFormat("OPUS", 48000, 2, opus_params), 111},
      {SdpAudioFormat("rtx", 0, 0), 114},
      {SdpAudioFormat("rtx", 48000, 2), 114},
      {SdpAudioFormat("RTX", 8000, 1, {{"apt", "0"}}), 114},
      {SdpAudioFormat("rs-fec", 0, 0), 107},
      {SdpAudioFormat("vrtc-data", 0, 0), 109},
      {SdpAudioFormat("vrtc-sctp-data", 0, 0), 108},
      {SdpAudioFormat("ILBC", 8000, 1), 102},
      {SdpAudioFormat("ISAC", 16000, 1), 103},
      {SdpAudioFormat("ISAC", 32000, 1), 104},
      {SdpAudioFormat("CN", 16000, 1), 105},
      {SdpAudioFormat("CN", 32000, 1), 106},
      {SdpAudioFormat("telephone-event", 48000, 1), 110},
      {SdpAudioFormat("telephone-event", 32000, 1), 112},
      {SdpAudioFormat("telephone-event", 16000, 1), 113},
      {SdpAudioFormat("telephone-event", 8000, 1), 126},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, mapper.GetMappingFor(c.format)) << c.format.ToString();
  }
}

TEST(PayloadTypeMapperTest, NewFormatsTakeFreeDynamicNumbersUntilNoneAreLeft) {
  PayloadTypeMapper mapper;
  // Without "minptime" it is another format than the table's Opus.
  EXPECT_EQ(96, mapper.GetMappingFor(SdpAudioFormat("opus", 48000, 2, {{"useinbandfec", "1"}})));
  EXPECT_EQ(96, mapper.GetMappingFor(SdpAudioFormat("opus", 48000, 2, {{"useinbandfec", "1"}})));
  // The free numbers: 97..101, 115..125 and 127, in that order.
  std::vector<int> expected = {97, 98, 99, 100, 101};
  for (int pt = 115; pt <= 125; ++pt) expected.push_back(pt);
  expected.push_back(127);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i], mapper.GetMappingFor(SdpAudioFormat("new" + std::to_string(i), 8000, 1)))
        << i;
  }
  // The 19th new format finds none; the known ones keep theirs.
  EXPECT_EQ(absl::nullopt, mapper.GetMappingFor(SdpAudioFormat("nineteenth", 8000, 1)));
  EXPECT_FALSE(mapper.ToAudioCodec(SdpAudioFormat("nineteenth", 8000, 1)));
  EXPECT_EQ(97, mapper.GetMappingFor(SdpAudioFormat("new0", 8000, 1)));
  EXPECT_EQ(0, mapper.GetMappingFor(SdpAudioFormat("PCMU", 8000, 1)));
}

TEST(PayloadTypeMapperTest, AudioCodecCarriesTheFormat) {
  PayloadTypeMapper mapper;
  absl::optional<AudioCodec> codec =
      mapper.ToAudioCodec(SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"},
                                                             {"useinbandfec", "1"}}));
  ASSERT_TRUE(codec);
  EXPECT_EQ(111, codec->id);
  EXPECT_EQ("opus", codec->name);
  EXPECT_EQ(48000, codec->clockrate);
  EXPECT_EQ(2u, codec->channels);
  EXPECT_EQ(0, codec->bitrate);
  EXPECT_EQ("10", codec->params.at("minptime"));
}

}  // namespace
}  // namespace rtcmedia
