/*
 * Out-of-line defaulted members of CodecSpecificInfo; default construction zeroes the codec union
 * through the union's own constructor.
 */
#include "modules/video_coding/include/video_codec_interface.h"

namespace vrtc {

CodecSpecificInfo::CodecSpecificInfo() = default;
CodecSpecificInfo::CodecSpecificInfo(const CodecSpecificInfo&) = default;
CodecSpecificInfo& CodecSpecificInfo::operator=(const CodecSpecificInfo&) = default;
CodecSpecificInfo::~CodecSpecificInfo() = default;

}  // namespace vrtc
