// The packed Java byte arrays through which the SDK class hands structured
// join, video, capture, subscription and mix-stream parameters to native
// code, and their unpackers.
//
// Layout common to every array: bytes 0 and 1 are not read; fields start at
// offset 2; integers are little-endian and unaligned; a flag is one byte
// (non-zero is true); a text is a u16 byte count and that many bytes, cut at
// its first NUL byte as the engine sees it. Every field lies within the first
// 65,536 bytes.
//
//   std::vector<uint8_t> bytes = vrtc::JavaByteArrayToByteVector(env, j_auth);
//   vexo::android::PackedAuthInfo auth;
//   if (!vexo::android::UnpackAuthInfo(bytes.data(), bytes.size(), &auth)) return -1;
//
// An array shorter than its fields claim is refused: the unpacker logs an
// error naming the array and returns false, and nothing past the end is read.
#ifndef JNI_PACKED_PARAMS_H_
#define JNI_PACKED_PARAMS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vexo {
namespace android {

struct PackedAuthInfo {
  std::string appId;
  std::string token;
  std::string nonce;
  std::string timestamp;
};

struct PackedRoomConfigInfo {
  std::string pushLiveUrl;
  int32_t roomTemplate = 0;
  bool usedLive = false;
  bool isBroadcaster = false;
};

struct PackedRoomMediaOptions {
  bool reservedFlag1 = false;
  bool reservedFlag2 = false;
  bool reservedFlag3 = false;
  bool reservedFlag4 = false;
  bool publishEncodedVideo = false;
  bool enableCustomAudioCapture = false;
};

struct PackedVideoEncoderConfiguration {
  int32_t sourceType = 0;
  int32_t captureResolutionLevel = 0;
  int32_t resolutionLevel = 0;
  int32_t orientationMode = 0;  // not carried by the array
  int32_t frameRate = 0;
  int32_t maxFrameRate = 0;
  int32_t maxBitrate = 0;
  int32_t minBitrate = 0;
  bool multiStream = false;
  int32_t codecType = 0;
};

struct PackedVideoCaptureConfig {
  int32_t resolutionLevel = 0;
  int32_t frameRate = 0;
  int32_t bitrate = 0;
  int32_t reserved = 0;  // not carried by the array
};

struct PackedVideoSubscriptionOptions {
  int32_t sourceType = 0;
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  int32_t maxBitrate = 0;
};

struct PackedStreamEncoderParam {
  std::string pushLiveUrl;
  int32_t audioSampleRate = 0;
  int32_t audioBitrate = 0;
  int32_t audioChannels = 0;
  int32_t videoBitrate = 0;
  int32_t videoWidth = 0;
  int32_t videoHeight = 0;
  int32_t videoFrame = 0;
  int32_t videoGop = 0;
  std::string seiText;
};

struct PackedMixStreamLayout {
  std::string userId;
  int32_t locationX = 0;
  int32_t locationY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t layer = 0;
  uint8_t audioMix = 0;  // the flag byte as sent
  uint8_t videoMix = 0;
  uint32_t backgroundColor = 0;
  int32_t sourceType = 0;
  std::string backgroundImg;
  int32_t renderMode = 0;
};

struct PackedStreamMixingConfig {
  uint32_t backgroundColor = 0;
  std::string backgroundImg;
  std::vector<PackedMixStreamLayout> layouts;  // layoutCount is layouts.size()
};

// Each returns false (after an error log) when `size` bytes cannot hold the
// fields the array claims; `out` is then unspecified.
bool UnpackAuthInfo(const uint8_t* data, size_t size, PackedAuthInfo* out);
bool UnpackRoomConfigInfo(const uint8_t* data, size_t size, PackedRoomConfigInfo* out);
bool UnpackRoomMediaOptions(const uint8_t* data, size_t size, PackedRoomMediaOptions* out);
bool UnpackVideoEncoderConfiguration(const uint8_t* data, size_t size,
                                     PackedVideoEncoderConfiguration* out);
bool UnpackVideoCaptureConfig(const uint8_t* data, size_t size, PackedVideoCaptureConfig* out);
bool UnpackVideoSubscriptionOptions(const uint8_t* data, size_t size,
                                    PackedVideoSubscriptionOptions* out);
bool UnpackStreamEncoderParam(const uint8_t* data, size_t size, PackedStreamEncoderParam* out);
bool UnpackStreamMixingConfig(const uint8_t* data, size_t size, PackedStreamMixingConfig* out);

}  // namespace android
}  // namespace vexo

#endif  // JNI_PACKED_PARAMS_H_
