/*
 * Encodes I420 pictures with OpenH264 called directly, with no wrapper in between. The constructor
 * creates and initialises the library with one stream of camera content: Main profile, CABAC, a
 * single slice, one thread, bitrate rate control, no frame skipping and an intra period of 3000.
 * Encode hands each picture's planes to the library without copying and returns the bytes of all
 * layers joined together. The destructor uninitialises the library and then destroys it.
 */
#include "modules/video_coding/codecs/h264/test/direct_openh264_encoder.h"

#include <string.h>

#include "wels/codec_api.h"

namespace test {

DirectOpenH264Encoder::DirectOpenH264Encoder(int width, int height, float fps, int bitrate_bps)
    : width_(width), height_(height) {
  WelsCreateSVCEncoder(&encoder_);
  SEncParamExt params;
  // Zeroes the struct before GetDefaultParams, so any field the defaults leave alone starts at
  // zero.
  memset(&params, 0, sizeof(params));
  encoder_->GetDefaultParams(&params);
  params.iUsageType = CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = width;
  params.iPicHeight = height;
  params.iTargetBitrate = bitrate_bps;
  // The maximum bitrate is twice the target, both for the stream and for its single spatial layer.
  params.iMaxBitrate = bitrate_bps * 2;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = fps;
  params.bEnableFrameSkip = false;
  params.uiIntraPeriod = 3000;
  params.uiMaxNalSize = 0;
  params.iMultipleThreadIdc = 1;
  params.iTemporalLayerNum = 1;
  params.sSpatialLayers[0].iVideoWidth = width;
  params.sSpatialLayers[0].iVideoHeight = height;
  params.sSpatialLayers[0].fFrameRate = fps;
  params.sSpatialLayers[0].iSpatialBitrate = bitrate_bps;
  params.sSpatialLayers[0].iMaxSpatialBitrate = bitrate_bps * 2;
  params.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  params.sSpatialLayers[0].uiProfileIdc = PRO_MAIN;
  params.bSimulcastAVC = true;
  params.iEntropyCodingModeFlag = 1;
  encoder_->InitializeExt(&params);
  int format = videoFormatI420;
  // The input format is set after InitializeExt, on the encoder that is already initialised.
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
}

DirectOpenH264Encoder::~DirectOpenH264Encoder() {
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

std::vector<uint8_t> DirectOpenH264Encoder::Encode(const vrtc::I420BufferInterface& picture) {
  SSourcePicture source;
  memset(&source, 0, sizeof(source));
  source.iPicWidth = width_;
  source.iPicHeight = height_;
  source.iColorFormat = videoFormatI420;
  // Timestamps grow by 33 per call from a counter that starts at 0: 0, 33, 66, and so on.
  source.uiTimeStamp = frames_++ * 33;
  source.iStride[0] = picture.StrideY();
  source.iStride[1] = picture.StrideU();
  source.iStride[2] = picture.StrideV();
  source.pData[0] = const_cast<uint8_t*>(picture.DataY());
  source.pData[1] = const_cast<uint8_t*>(picture.DataU());
  source.pData[2] = const_cast<uint8_t*>(picture.DataV());
  SFrameBSInfo info;
  memset(&info, 0, sizeof(info));
  std::vector<uint8_t> out;
  // A failed encode returns an empty vector.
  if (encoder_->EncodeFrame(&source, &info) != 0) return out;
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const SLayerBSInfo& l = info.sLayerInfo[layer];
    size_t size = 0;
    // The NAL units of a layer lie one after another in pBsBuf, so the sum of their lengths covers
    // the whole block copied below.
    for (int nal = 0; nal < l.iNalCount; ++nal)
      size += static_cast<size_t>(l.pNalLengthInByte[nal]);
    out.insert(out.end(), l.pBsBuf, l.pBsBuf + size);
  }
  return out;
}

}  // namespace test
