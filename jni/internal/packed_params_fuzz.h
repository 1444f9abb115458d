// Runs one byte array through every unpacker and checks that an accepted
// array really holds what was read. Shared by the random-input test and the
// libFuzzer target.
#ifndef JNI_INTERNAL_PACKED_PARAMS_FUZZ_H_
#define JNI_INTERNAL_PACKED_PARAMS_FUZZ_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string.h>

#include "jni/packed_params.h"

namespace vexo {
namespace android {
namespace internal {

inline void UnpackEveryKind(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so a sanitizer sees any read past the end.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) memcpy(copy.get(), data, size);
  const uint8_t* d = copy.get();
  auto require = [](bool ok) {
    if (!ok) abort();
  };
  PackedAuthInfo auth;
  if (UnpackAuthInfo(d, size, &auth)) {
    require(2 + 8 + auth.appId.size() + auth.token.size() + auth.nonce.size() +
                auth.timestamp.size() <= size);
  }
  PackedRoomConfigInfo room;
  if (UnpackRoomConfigInfo(d, size, &room)) require(10 + room.pushLiveUrl.size() <= size);
  PackedRoomMediaOptions media;
  if (UnpackRoomMediaOptions(d, size, &media)) require(size >= 8);
  PackedVideoEncoderConfiguration encoder;
  if (UnpackVideoEncoderConfiguration(d, size, &encoder)) require(size >= 35);
  PackedVideoCaptureConfig capture;
  if (UnpackVideoCaptureConfig(d, size, &capture)) require(size >= 14);
  PackedVideoSubscriptionOptions subscription;
  if (UnpackVideoSubscriptionOptions(d, size, &subscription)) require(size >= 18);
  PackedStreamEncoderParam param;
  if (UnpackStreamEncoderParam(d, size, &param)) {
    require(38 + param.pushLiveUrl.size() + param.seiText.size() <= size);
  }
  PackedStreamMixingConfig mixing;
  if (UnpackStreamMixingConfig(d, size, &mixing)) {
    require(10 + mixing.backgroundImg.size() + 38 * mixing.layouts.size() <= size);
  }
}

}  // namespace internal
}  // namespace android
}  // namespace vexo

#endif  // JNI_INTERNAL_PACKED_PARAMS_FUZZ_H_
