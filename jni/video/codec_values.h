// The values that travel between the Java video codecs and the native codec
// interfaces: codec descriptions, statuses, frame types and encoded images.
//
//   vrtc::SdpVideoFormat format = vrtc::jni::VideoCodecInfoToSdpVideoFormat(env, j_info);
//   ScopedJavaLocalRef<jobject> j_image = vrtc::jni::NativeToJavaEncodedImage(env, image);
//   vrtc::EncodedImage image = vrtc::jni::JavaToNativeEncodedImage(env, j_image);
//
// An encoded image from Java either copies its bytes or, when the Java image
// agrees to be retained (maybeRetain()), reads them in place; the retained
// Java image is released (RefCounted.release()) when the last native user of
// the bytes goes, so a codec's output buffer returns to it.
#ifndef JNI_VIDEO_CODEC_VALUES_H_
#define JNI_VIDEO_CODEC_VALUES_H_

#include <jni.h>
#include <stdint.h>

#include <vector>

#include "api/video/encoded_image.h"
#include "api/video/video_frame_type.h"
#include "api/video_codecs/sdp_video_format.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

SdpVideoFormat VideoCodecInfoToSdpVideoFormat(JNIEnv* env, const JavaRef<jobject>& j_info);
ScopedJavaLocalRef<jobject> SdpVideoFormatToVideoCodecInfo(JNIEnv* env,
                                                           const SdpVideoFormat& format);

// The Java VideoCodecStatus's number (0 ok, negative errors).
int32_t JavaToNativeVideoCodecStatus(JNIEnv* env, const JavaRef<jobject>& j_status);

ScopedJavaLocalRef<jobject> NativeToJavaFrameType(JNIEnv* env, VideoFrameType frame_type);
ScopedJavaLocalRef<jobjectArray> NativeToJavaFrameTypeArray(
    JNIEnv* env, const std::vector<VideoFrameType>& frame_types);

// A Java EncodedImage reading `image`'s bytes in place (valid while `image`
// lives); QP -1 becomes null.
ScopedJavaLocalRef<jobject> NativeToJavaEncodedImage(JNIEnv* env, const EncodedImage& image);

// The Java image's bytes and description; a null QP becomes -1. Capture time
// and RTP timestamp are read separately by the caller.
EncodedImage JavaToNativeEncodedImage(JNIEnv* env, const JavaRef<jobject>& j_image);

int64_t GetJavaEncodedImageCaptureTimeNs(JNIEnv* env, const JavaRef<jobject>& j_image);
int64_t GetJavaEncodedImageTimestamp(JNIEnv* env, const JavaRef<jobject>& j_image);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_CODEC_VALUES_H_
