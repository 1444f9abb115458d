// The pairs of the bound Java classes that no other slots file holds:
// classes native code reaches only through their own natives, or whose
// code resolves its classes by itself. Exported like every pair, so the
// SDK library carries one for each class it binds.
#include "jni/generated/class_slots.h"

// No header included here declares these classes, so each definition relies on the declaration
// built into the define macro. Other native code that wants one of these slots must first declare
// it with NORVANE_JNI_DECLARE_CLASS. The list covers engine config, codecs, frame buffers,
// timestamp alignment, fallbacks, audio device classes and capture. Adding a class that another
// slots file already defines would give a duplicate symbol at link time. Each path string must
// name the Java class exactly, because class lookup resolves that string.
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_VEXOOrvixJni,
                         "com/norvane/vexo/VEXOOrvixJni")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_VEXOEngineConfig,
                         "com/norvane/vexo/VEXOEngineConfig")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_BuiltinAudioDecoderFactoryFactory,
                         "com/norvane/vexo/core/BuiltinAudioDecoderFactoryFactory")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_BuiltinAudioEncoderFactoryFactory,
                         "com/norvane/vexo/core/BuiltinAudioEncoderFactoryFactory")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_H264Utils,
                         "com/norvane/vexo/core/H264Utils")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_JavaI420Buffer,
                         "com/norvane/vexo/core/JavaI420Buffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_LibvpxH264Decoder,
                         "com/norvane/vexo/core/LibvpxH264Decoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_LibvpxH264Encoder,
                         "com/norvane/vexo/core/LibvpxH264Encoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_LibvpxVp8Decoder,
                         "com/norvane/vexo/core/LibvpxVp8Decoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_LibvpxVp8Encoder,
                         "com/norvane/vexo/core/LibvpxVp8Encoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_LibvpxVp9Decoder,
                         "com/norvane/vexo/core/LibvpxVp9Decoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_LibvpxVp9Encoder,
                         "com/norvane/vexo/core/LibvpxVp9Encoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NV12Buffer,
                         "com/norvane/vexo/core/NV12Buffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NV21Buffer,
                         "com/norvane/vexo/core/NV21Buffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_TimestampAligner,
                         "com/norvane/vexo/core/TimestampAligner")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoDecoderFallback,
                         "com/norvane/vexo/core/VideoDecoderFallback")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoderFallback,
                         "com/norvane/vexo/core/VideoEncoderFallback")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoTrack,
                         "com/norvane/vexo/core/VideoTrack")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_YuvHelper,
                         "com/norvane/vexo/core/YuvHelper")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_audio_CustomAudioDeviceModule,
                         "com/norvane/vexo/core/audio/CustomAudioDeviceModule")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_audio_CustomAudioRecord,
                         "com/norvane/vexo/core/audio/CustomAudioRecord")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_audio_CustomAudioTrack,
                         "com/norvane/vexo/core/audio/CustomAudioTrack")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_audio_JavaAudioDeviceModule,
                         "com/norvane/vexo/core/audio/JavaAudioDeviceModule")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_audio_VrtcAudioManager,
                         "com/norvane/vexo/core/audio/VrtcAudioManager")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_audio_VrtcAudioRecord,
                         "com/norvane/vexo/core/audio/VrtcAudioRecord")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_audio_VrtcAudioTrack,
                         "com/norvane/vexo/core/audio/VrtcAudioTrack")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_gles_effector_format_LibYuvBridge,
                         "com/norvane/vexo/gles/effector/format/LibYuvBridge")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_internal_VideoCapturerDevice,
                         "com/norvane/vexo/internal/VideoCapturerDevice")
