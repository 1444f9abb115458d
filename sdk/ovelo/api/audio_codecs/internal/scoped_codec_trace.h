// Begin and end trace events around a codec call, through the trace hooks
// both libraries share. The hooks' own scoped helper lives in the SDK's
// namespace; this one is the engine's. Nothing installs a tracer in
// production, so the events cost one load each.
#ifndef SDK_OVELO_API_AUDIO_CODECS_INTERNAL_SCOPED_CODEC_TRACE_H_
#define SDK_OVELO_API_AUDIO_CODECS_INTERNAL_SCOPED_CODEC_TRACE_H_

#include "rtc_base/event_tracer.h"

namespace vrtc {
namespace ovelo {
namespace codec_internal {

class ScopedCodecTrace {
 public:
  explicit ScopedCodecTrace(const char* name)
      : category_enabled_(::vrtc::EventTracer::GetCategoryEnabled("vrtc")), name_(name) {
    if (*category_enabled_) {
      ::vrtc::EventTracer::AddTraceEvent('B', category_enabled_, name_, 0, 0, nullptr, nullptr,
                                         nullptr, 0);
    }
  }
  ~ScopedCodecTrace() {
    if (*category_enabled_) {
      ::vrtc::EventTracer::AddTraceEvent('E', category_enabled_, name_, 0, 0, nullptr, nullptr,
                                         nullptr, 0);
    }
  }
  ScopedCodecTrace(const ScopedCodecTrace&) = delete;
  ScopedCodecTrace& operator=(const ScopedCodecTrace&) = delete;

 private:
  const unsigned char* const category_enabled_;
  const char* const name_;
};

}  // namespace codec_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_API_AUDIO_CODECS_INTERNAL_SCOPED_CODEC_TRACE_H_
