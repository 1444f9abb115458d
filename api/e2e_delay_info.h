// vrtc::E2eDelayInfo: where a frame's end-to-end delay went (encoding,
// pacing, each media server on the path, the jitter buffer, decoding), in ms.
//
//   vrtc::E2eDelayInfo info;
//   info.e2e_delay_ms = 180;
//   info.server_elapsed_ms = {12, 9};
//   RTC_LOG(LS_INFO) << info.ToString();
//   // "e2e:180ms encode_elapsed:0ms ... decode_elapsed:0ms server:12ms server:9ms "
#ifndef API_E2E_DELAY_INFO_H_
#define API_E2E_DELAY_INFO_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace vrtc {

struct E2eDelayInfo {
  E2eDelayInfo();
  E2eDelayInfo(const E2eDelayInfo&);
  E2eDelayInfo& operator=(const E2eDelayInfo&);
  ~E2eDelayInfo();

  std::string ToString() const;

  int64_t e2e_delay_ms = 0;
  int64_t encode_elapsed_ms = 0;
  int64_t pacing_elapsed_ms = 0;
  // One entry per server, in path order.
  std::vector<int64_t> server_elapsed_ms;
  int64_t jitter_buffer_elapsed_ms = 0;
  int64_t decode_elapsed_ms = 0;
};

}  // namespace vrtc

#endif  // API_E2E_DELAY_INFO_H_
