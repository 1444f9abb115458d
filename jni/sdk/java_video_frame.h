// Stand-in for the media Java bridge's frame conversion until that bridge
// lands: a Java com/norvane/vexo/core/VideoFrame whose buffer converts to
// I420 (toI420, getDataY/U/V as direct ByteBuffers, getStrideY/U/V) becomes
// a vrtc::VideoFrame with a copy of the planes, the frame's rotation and its
// timestamp (nanoseconds).
//
//   vrtc::VideoFrame frame = vrtc::jni::JavaFrameToNative(env, j_frame, rtp_timestamp);
#ifndef JNI_SDK_JAVA_VIDEO_FRAME_H_
#define JNI_SDK_JAVA_VIDEO_FRAME_H_

#include <jni.h>
#include <stdint.h>

#include "api/video/video_frame.h"

namespace vrtc {
namespace jni {

VideoFrame JavaFrameToNative(JNIEnv* env, jobject j_video_frame, uint32_t timestamp_rtp);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_SDK_JAVA_VIDEO_FRAME_H_
