// Class slots of the SDK's Java types that the natives build or read.
#ifndef JNI_SDK_INTERNAL_SDK_CLASS_SLOTS_H_
#define JNI_SDK_INTERNAL_SDK_CLASS_SLOTS_H_

#include "jni/generated/class_slots.h"

NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_IRtcEngineEventHandler)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_RtcConnection)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_VEXOOrvixJni_00024VideoCanvas)

#endif  // JNI_SDK_INTERNAL_SDK_CLASS_SLOTS_H_
