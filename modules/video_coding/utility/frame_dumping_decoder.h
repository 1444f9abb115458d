// A video decoder wrapper that appends every frame it is handed to an IVF
// file (at most 100,000,000 bytes) before passing on the decoder's result: the
// video receive stream wraps its decoder in it when a decoder dump file is
// configured.
//
//   std::unique_ptr<vrtc::VideoDecoder> decoder = vrtc::CreateFrameDumpingDecoderWrapper(
//       std::move(real_decoder), vrtc::FileWrapper::OpenWriteOnly(dump_path));
#ifndef MODULES_VIDEO_CODING_UTILITY_FRAME_DUMPING_DECODER_H_
#define MODULES_VIDEO_CODING_UTILITY_FRAME_DUMPING_DECODER_H_

#include <stddef.h>

#include <memory>

#include "api/video_codecs/video_decoder.h"
#include "rtc_base/system/file_wrapper.h"

namespace vrtc {

constexpr size_t kFrameDumpMaxFileSizeBytes = 100000000;

// Decode() forwards first and returns the wrapped decoder's result whatever
// the writer does; the frame is then written with the codec type the last
// InitDecode() named. The other operations are forwarded unchanged.
std::unique_ptr<VideoDecoder> CreateFrameDumpingDecoderWrapper(std::unique_ptr<VideoDecoder> decoder,
                                                               FileWrapper file);

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_FRAME_DUMPING_DECODER_H_
