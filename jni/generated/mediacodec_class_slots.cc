/*
 * Defines the exported pairs for the MediaCodec video encoder and decoder and their nested buffer
 * and codec-type classes. A nested class keeps "$" in its path string but writes it as _00024 in
 * the symbol. For example, ...Encoder$OutputBufferInfo becomes the symbol ending
 * MediaCodecVideoEncoder_00024OutputBufferInfo.
 */
#include "jni/generated/mediacodec_class_slots.h"

NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaCodecVideoEncoder,
                         "com/norvane/vexo/core/MediaCodecVideoEncoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaCodecVideoEncoder_00024OutputBufferInfo,
                         "com/norvane/vexo/core/MediaCodecVideoEncoder$OutputBufferInfo")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaCodecVideoEncoder_00024VideoCodecType,
                         "com/norvane/vexo/core/MediaCodecVideoEncoder$VideoCodecType")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaCodecVideoDecoder,
                         "com/norvane/vexo/core/MediaCodecVideoDecoder")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaCodecVideoDecoder_00024DecodedOutputBuffer,
                         "com/norvane/vexo/core/MediaCodecVideoDecoder$DecodedOutputBuffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaCodecVideoDecoder_00024DecodedTextureBuffer,
                         "com/norvane/vexo/core/MediaCodecVideoDecoder$DecodedTextureBuffer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaCodecVideoDecoder_00024VideoCodecType,
                         "com/norvane/vexo/core/MediaCodecVideoDecoder$VideoCodecType")
