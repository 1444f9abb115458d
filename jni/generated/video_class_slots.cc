/*
 * Defines the exported pairs for the encoded image, frame, buffer, sink, track source, capturer
 * observer, codec info and status, and the encoder and decoder interfaces with their factories,
 * wrappers and nested settings types. The included header declares only the four frame and buffer
 * pairs. The others are declared by the define macro alone, so native code elsewhere that names
 * them must declare them itself. Every class reference starts null.
 */
#include "jni/generated/video_class_slots.h"

// EncodedImage$FrameType shows the nested form: the symbol writes "$" as _00024, while the path
// string keeps "$" as JNI class lookup expects.
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_EncodedImage, "com/norvane/vexo/core/EncodedImage")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_EncodedImage_00024FrameType,
                         "com/norvane/vexo/core/EncodedImage$FrameType")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NativeAndroidVideoTrackSource,
                         "com/norvane/vexo/core/NativeAndroidVideoTrackSource")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NativeCapturerObserver,
                         "com/norvane/vexo/core/NativeCapturerObserver")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoCodecInfo,
                         "com/norvane/vexo/core/VideoCodecInfo")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoCodecStatus,
                         "com/norvane/vexo/core/VideoCodecStatus")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoDecoder, "com/norvane/vexo/core/VideoDecoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoDecoder_00024Settings,
                         "com/norvane/vexo/core/VideoDecoder$Settings")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoDecoderFactory,
                         "com/norvane/vexo/core/VideoDecoderFactory")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoDecoderWrapper,
                         "com/norvane/vexo/core/VideoDecoderWrapper")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoFrame, "com/norvane/vexo/core/VideoFrame")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoFrame_00024Buffer,
                         "com/norvane/vexo/core/VideoFrame$Buffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoFrame_00024I420Buffer,
                         "com/norvane/vexo/core/VideoFrame$I420Buffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoSink, "com/norvane/vexo/core/VideoSink")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_WrappedNativeI420Buffer,
                         "com/norvane/vexo/core/WrappedNativeI420Buffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoder,
                         "com/norvane/vexo/core/VideoEncoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoder_00024BitrateAllocation,
                         "com/norvane/vexo/core/VideoEncoder$BitrateAllocation")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoder_00024Capabilities,
                         "com/norvane/vexo/core/VideoEncoder$Capabilities")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoder_00024EncodeInfo,
                         "com/norvane/vexo/core/VideoEncoder$EncodeInfo")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoder_00024LayerConfig,
                         "com/norvane/vexo/core/VideoEncoder$LayerConfig")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoder_00024ResolutionBitrateLimits,
                         "com/norvane/vexo/core/VideoEncoder$ResolutionBitrateLimits")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoder_00024Settings,
                         "com/norvane/vexo/core/VideoEncoder$Settings")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoderFactory,
                         "com/norvane/vexo/core/VideoEncoderFactory")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VideoEncoderWrapper,
                         "com/norvane/vexo/core/VideoEncoderWrapper")
