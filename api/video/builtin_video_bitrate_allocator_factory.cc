/*
 * Picks a bitrate allocator from the codec type of the settings it is given, and builds a new
 * allocator from those settings on each call. The factory itself holds no state, so one instance
 * can serve every stream.
 */
#include "api/video/builtin_video_bitrate_allocator_factory.h"

#include "modules/video_coding/codecs/vp9/svc_rate_allocator.h"
#include "modules/video_coding/utility/default_video_bitrate_allocator.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"

namespace vrtc {
namespace {

class BuiltinVideoBitrateAllocatorFactory : public VideoBitrateAllocatorFactory {
 public:
  std::unique_ptr<VideoBitrateAllocator> CreateVideoBitrateAllocator(
      const VideoCodec& codec) override {
    switch (codec.codecType) {
      case kVideoCodecVP8:
      case kVideoCodecH264:
        return std::make_unique<SimulcastRateAllocator>(codec);
      case kVideoCodecVP9:
        return std::make_unique<SvcRateAllocator>(codec);
      // Every codec type not listed above gets the default allocator.
      default:
        return std::make_unique<DefaultVideoBitrateAllocator>(codec);
    }
  }
};

}  // namespace

std::unique_ptr<VideoBitrateAllocatorFactory> CreateBuiltinVideoBitrateAllocatorFactory() {
  return std::make_unique<BuiltinVideoBitrateAllocatorFactory>();
}

}  // namespace vrtc
