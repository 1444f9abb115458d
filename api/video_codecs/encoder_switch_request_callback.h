// What a send stream's encoder calls when it cannot go on with its codec:
// the owner answers by configuring the next negotiated codec, or one by name.
//
//   class Channel : public vrtc::EncoderSwitchRequestCallback { ... };
//   settings.encoder_switch_request_callback = &channel;
#ifndef API_VIDEO_CODECS_ENCODER_SWITCH_REQUEST_CALLBACK_H_
#define API_VIDEO_CODECS_ENCODER_SWITCH_REQUEST_CALLBACK_H_

#include <string>

#include "absl/types/optional.h"

namespace vrtc {

// Any thread.
class EncoderSwitchRequestCallback {
 public:
  virtual ~EncoderSwitchRequestCallback() = default;
  // The next negotiated codec, please.
  virtual void RequestEncoderFallback() = 0;
  // The first negotiated codec of this name (and parameter, and value).
  virtual void RequestEncoderSwitch(const std::string& codec_name,
                                    const absl::optional<std::string>& param,
                                    const absl::optional<std::string>& value) = 0;
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_ENCODER_SWITCH_REQUEST_CALLBACK_H_
