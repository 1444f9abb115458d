/*
 * Checks the unpackers against arrays built by Packer, which writes two filler bytes and then
 * little-endian fields as the header describes. The tests cover field order and NUL cutting, exact
 * byte counts of fixed layouts, and back-to-back mix-stream entries. They also cover refusal of
 * every truncated prefix and of lengths or counts past the end, and the 65,536-byte extent. Every
 * builder call returns the Packer itself, so an array is written as one chain ending in bytes().
 */
#include "jni/packed_params.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vexo {
namespace android {
namespace {

// Writes a packed array the way the Java packer does: two unread bytes, then
// little-endian fields.
class Packer {
 public:
  // 0xAB and 0xCD fill the two bytes the unpackers skip; being non-zero, they would show up in a
  // field if the skip were not taken.
  Packer() : bytes_{0xAB, 0xCD} {}
  Packer& U8(uint8_t v) { bytes_.push_back(v); return *this; }
  Packer& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  // Takes int64_t so that both -5 and 0xFF000000 can be written as they stand; the cast keeps the
  // low 32 bits, so -5 writes FB FF FF FF.
  Packer& I32(int64_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) U8((u >> (8 * i)) & 0xFF);
    return *this;
  }
  Packer& Text(const std::string& s) {
    // The length is cast to 16 bits, so the tests keep every text at 0xFFFF bytes or fewer.
    U16(static_cast<uint16_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(JniPackedParamsTest, AuthInfoTextsInOrderAndCutAtNul) {
  PackedAuthInfo auth;
  // The nonce's six bytes hold a NUL at index 2, so only "no" survives, while "17" is still read
  // from right after all six.
  auto bytes = Packer().Text("app").Text("tok").Text(std::string("no\0nce", 6)).Text("17").bytes();
  ASSERT_TRUE(UnpackAuthInfo(bytes.data(), bytes.size(), &auth));
  EXPECT_EQ(auth.appId, "app");
  EXPECT_EQ(auth.token, "tok");
  EXPECT_EQ(auth.nonce, "no");
  EXPECT_EQ(auth.timestamp, "17");

  auto empty = Packer().Text("").Text("").Text("").Text("").bytes();
  // Four empty texts are four 2-byte zero lengths after the 2 skipped bytes.
  ASSERT_EQ(empty.size(), 10u);
  ASSERT_TRUE(UnpackAuthInfo(empty.data(), empty.size(), &auth));
  EXPECT_EQ(auth.appId + auth.token + auth.nonce + auth.timestamp, "");
}

TEST(JniPackedParamsTest, FixedLayouts) {
  PackedRoomConfigInfo room;
  // 0xFF as the last flag must read as true, since any non-zero byte counts as true.
  auto room_bytes = Packer().Text("").I32(2).U8(1).U8(0xFF).bytes();
  ASSERT_EQ(room_bytes.size(), 10u);  // 2 + 2 + 4 + 1 + 1
  ASSERT_TRUE(UnpackRoomConfigInfo(room_bytes.data(), room_bytes.size(), &room));
  EXPECT_EQ(room.pushLiveUrl, "");
  EXPECT_EQ(room.roomTemplate, 2);
  EXPECT_TRUE(room.usedLive);
  EXPECT_TRUE(room.isBroadcaster);

  PackedRoomMediaOptions media;
  // A flag byte of 2 is still true, and the other five zero bytes read as false.
  auto media_bytes = Packer().U8(0).U8(0).U8(0).U8(0).U8(0).U8(2).bytes();
  ASSERT_TRUE(UnpackRoomMediaOptions(media_bytes.data(), media_bytes.size(), &media));
  EXPECT_FALSE(media.reservedFlag1 || media.reservedFlag2 || media.reservedFlag3 ||
               media.reservedFlag4 || media.publishEncodedVideo);
  EXPECT_TRUE(media.enableCustomAudioCapture);

  PackedVideoEncoderConfiguration encoder;
  auto encoder_bytes =
      Packer().I32(1).I32(4).I32(3).I32(25).I32(30).I32(1400000).I32(-5).U8(1).I32(1).bytes();
  // This is 2 + 7 * 4 + 1 + 4 bytes. orientationMode is not among them and must come back as 0.
  ASSERT_EQ(encoder_bytes.size(), 35u);
  ASSERT_TRUE(
      UnpackVideoEncoderConfiguration(encoder_bytes.data(), encoder_bytes.size(), &encoder));
  EXPECT_EQ(encoder.sourceType, 1);
  EXPECT_EQ(encoder.captureResolutionLevel, 4);
  EXPECT_EQ(encoder.resolutionLevel, 3);
  EXPECT_EQ(encoder.frameRate, 25);
  EXPECT_EQ(encoder.maxFrameRate, 30);
  EXPECT_EQ(encoder.maxBitrate, 1400000);
  EXPECT_EQ(encoder.minBitrate, -5);
  EXPECT_TRUE(encoder.multiStream);
  EXPECT_EQ(encoder.codecType, 1);
  EXPECT_EQ(encoder.orientationMode, 0);
}

TEST(JniPackedParamsTest, MixingConfigEntriesBackToBack) {
  auto bytes = Packer()
                   .I32(0x11223344)
                   .Text("")
                   .U16(2)
                   .Text("a").I32(1).I32(2).I32(3).I32(4).I32(5).U8(1).U8(0).I32(0xFF000000)
                   .Text("").I32(7).I32(2)
                   .Text("bc").I32(-1).I32(-2).I32(-3).I32(-4).I32(-5).U8(0x02).U8(0xFF)
                   .I32(9).Text("").I32(8).I32(1)
                   .bytes();
  // The header is 2 + 4 + 2 + 2 = 10 bytes. Entry a is 3 for "a", 20 for five ints, 2 flag bytes,
  // 4 for the color, 2 for the empty image and 8 for two ints, 39 in all. Entry b has a 2-byte
  // userId and so takes 40.
  ASSERT_EQ(bytes.size(), 10u + 39 + 40);
  PackedStreamMixingConfig config;
  ASSERT_TRUE(UnpackStreamMixingConfig(bytes.data(), bytes.size(), &config));
  EXPECT_EQ(config.backgroundColor, 0x11223344u);
  ASSERT_EQ(config.layouts.size(), 2u);
  const PackedMixStreamLayout& a = config.layouts[0];
  EXPECT_EQ(a.userId, "a");
  EXPECT_EQ(a.locationX, 1);
  EXPECT_EQ(a.layer, 5);
  EXPECT_EQ(a.audioMix, 1);
  EXPECT_EQ(a.videoMix, 0);
  EXPECT_EQ(a.backgroundColor, 0xFF000000u);
  EXPECT_EQ(a.sourceType, 7);
  EXPECT_EQ(a.renderMode, 2);
  const PackedMixStreamLayout& b = config.layouts[1];
  EXPECT_EQ(b.userId, "bc");
  EXPECT_EQ(b.height, -4);
  EXPECT_EQ(b.audioMix, 2);
  // Mix bytes are kept as sent, 2 and 0xFF, not folded to true.
  EXPECT_EQ(b.videoMix, 0xFF);
  EXPECT_EQ(b.sourceType, 8);
  EXPECT_EQ(b.renderMode, 1);

  // The config is reused: a count of 0 must leave no entries, which also shows the earlier two
  // layouts were cleared.
  auto none = Packer().I32(0).Text("img").U16(0).bytes();
  ASSERT_TRUE(UnpackStreamMixingConfig(none.data(), none.size(), &config));
  EXPECT_EQ(config.backgroundImg, "img");
  EXPECT_TRUE(config.layouts.empty());
}

// Every array cut one byte short of its last field, and one whose text length
// points past the end, is refused; the full array is accepted.
TEST(JniPackedParamsTest, ShortArraysAreRefused) {
  using Unpack = bool (*)(const std::vector<uint8_t>&);
  struct Case {
    const char* name;
    std::vector<uint8_t> full;
    Unpack unpack;
  };
  const Case cases[] = {
      {"auth", Packer().Text("a").Text("b").Text("c").Text("d").bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedAuthInfo o;
         return UnpackAuthInfo(b.data(), b.size(), &o);
       }},
      {"room", Packer().Text("url").I32(1).U8(1).U8(1).bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedRoomConfigInfo o;
         return UnpackRoomConfigInfo(b.data(), b.size(), &o);
       }},
      {"media", Packer().U8(1).U8(1).U8(1).U8(1).U8(1).U8(1).bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedRoomMediaOptions o;
         return UnpackRoomMediaOptions(b.data(), b.size(), &o);
       }},
      {"encoder", Packer().I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).U8(0).I32(0).bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedVideoEncoderConfiguration o;
         return UnpackVideoEncoderConfiguration(b.data(), b.size(), &o);
       }},
      {"capture", Packer().I32(0).I32(0).I32(0).bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedVideoCaptureConfig o;
         return UnpackVideoCaptureConfig(b.data(), b.size(), &o);
       }},
      {"subscription", Packer().I32(0).I32(0).I32(0).I32(0).bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedVideoSubscriptionOptions o;
         return UnpackVideoSubscriptionOptions(b.data(), b.size(), &o);
       }},
      {"encoder param",
       Packer().Text("u").I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).Text("s").bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedStreamEncoderParam o;
         return UnpackStreamEncoderParam(b.data(), b.size(), &o);
       }},
      {"mixing",
       Packer().I32(0).Text("").U16(1).Text("u").I32(0).I32(0).I32(0).I32(0).I32(0).U8(0).U8(0)
           .I32(0).Text("i").I32(0).I32(0).bytes(),
       [](const std::vector<uint8_t>& b) {
         PackedStreamMixingConfig o;
         return UnpackStreamMixingConfig(b.data(), b.size(), &o);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.unpack(c.full));
    // Every prefix from 0 up to the full size minus one must be refused, which covers cuts inside
    // a length, inside a text and between fields.
    for (size_t cut = 0; cut < c.full.size(); ++cut) {
      std::vector<uint8_t> shorter(c.full.begin(), c.full.begin() + cut);
      EXPECT_FALSE(c.unpack(shorter)) << "accepted " << cut << " bytes";
    }
  }

  // A text length beyond the array, and a layout count beyond the entries.
  PackedAuthInfo auth;
  // The length claims 65,535 bytes but only one follows, so the very first text fails.
  auto long_text = Packer().U16(0xFFFF).U8('x').bytes();
  EXPECT_FALSE(UnpackAuthInfo(long_text.data(), long_text.size(), &auth));
  PackedStreamMixingConfig mixing;
  // The count claims 65,535 entries with none present, so reading the first entry's userId fails.
  auto many = Packer().I32(0).Text("").U16(0xFFFF).bytes();
  EXPECT_FALSE(UnpackStreamMixingConfig(many.data(), many.size(), &mixing));
}

// Offsets are 16-bit on the Java side: a field ending past byte 65,536 is
// refused even when the array is longer.
TEST(JniPackedParamsTest, FieldsBeyondSixtyFourKilobytesAreRefused) {
  std::string big(0xFFFF, 'x');
  Packer fits;
  fits.Text(big);  // ends at 2 + 2 + 65535 = 65539 > 65536
  std::vector<uint8_t> bytes = fits.bytes();
  // Sixteen extra bytes make the array longer than the field, showing that the 65,536-byte cap,
  // not the array's size, causes the refusal.
  bytes.resize(bytes.size() + 16, 0);
  PackedRoomConfigInfo room;
  EXPECT_FALSE(UnpackRoomConfigInfo(bytes.data(), bytes.size(), &room));

  // 2 skipped + 2 length + text + 4 + 1 + 1 = 65,536 exactly, so the last flag ends on the limit
  // and must still be accepted.
  std::string most(65536 - 2 - 2 - 6, 'y');
  auto edge = Packer().Text(most).I32(3).U8(1).U8(0).bytes();
  ASSERT_EQ(edge.size(), 65536u);
  ASSERT_TRUE(UnpackRoomConfigInfo(edge.data(), edge.size(), &room));
  EXPECT_EQ(room.pushLiveUrl.size(), most.size());
  EXPECT_EQ(room.roomTemplate, 3);
}

}  // namespace
}  // namespace android
}  // namespace vexo
