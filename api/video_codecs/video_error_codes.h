// Status codes of the encoder and decoder operations.
//
//   if (encoder->InitEncode(&codec, settings) != VRTC_VIDEO_CODEC_OK) Fallback();
#ifndef API_VIDEO_CODECS_VIDEO_ERROR_CODES_H_
#define API_VIDEO_CODECS_VIDEO_ERROR_CODES_H_

#define VRTC_VIDEO_CODEC_OK 0
#define VRTC_VIDEO_CODEC_NO_OUTPUT 1
#define VRTC_VIDEO_CODEC_ERROR -1
#define VRTC_VIDEO_CODEC_MEMORY -3
// Bad input, for example a frame buffer of the wrong kind.
#define VRTC_VIDEO_CODEC_ERR_PARAMETER -4
// No callback registered, or InitEncode/InitDecode not called.
#define VRTC_VIDEO_CODEC_UNINITIALIZED -7
#define VRTC_VIDEO_CODEC_ENCODER_FAILURE -16
// The implementation asks to be replaced by a software codec.
#define VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE -13
#define VRTC_VIDEO_CODEC_TARGET_BITRATE_OVERSHOOT -14
#define VRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED -15

#endif  // API_VIDEO_CODECS_VIDEO_ERROR_CODES_H_
