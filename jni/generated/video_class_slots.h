// The exported class pairs (see class_slots.h) of the Java classes the video
// half of the bridge binds: frames and their buffers.
#ifndef JNI_GENERATED_VIDEO_CLASS_SLOTS_H_
#define JNI_GENERATED_VIDEO_CLASS_SLOTS_H_

#include "jni/generated/class_slots.h"

NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_VideoFrame)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_VideoFrame_00024Buffer)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_VideoFrame_00024I420Buffer)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_WrappedNativeI420Buffer)

#endif  // JNI_GENERATED_VIDEO_CLASS_SLOTS_H_
