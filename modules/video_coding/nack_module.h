// vrtc::NackModule: decides which lost video RTP packets to ask for again and
// when. The receive stream reports every media and padding packet; gaps in
// the sequence numbers become NACK list entries, which are NACKed once a
// later packet arrives and enough time passed (a third of the RTT and of the
// packet jitter), and then again every RTT (growing by a third every three
// retries) from the 20 ms process timer, until the packet arrives or the
// retry limit is reached. A list that would pass 1000 entries even after
// dropping everything before the oldest key frame is emptied and a key frame
// requested. The numbers it stops asking for (retry limit, a list emptied or
// trimmed to a key frame, a gap too long to list) are kept for the owner to
// take, so the packet buffer stops waiting for them.
//
//   vrtc::NackModule nack(clock, &feedback, &feedback);
//   process_thread->RegisterModule(&nack, RTC_FROM_HERE);
//   int retries = nack.OnReceivedPacket(seq, is_keyframe_first_packet, is_recovered);
//   nack.UpdateRtt(rtt_ms);
//   for (const auto& span : nack.TakeGivenUpPackets()) buffer.PacketsGivenUp(span.first, span.last);
//
// The retry limit comes from the global configuration
// ("downlink_video_retransmit_times"; not positive means 50). Thread-safe.
#ifndef MODULES_VIDEO_CODING_NACK_MODULE_H_
#define MODULES_VIDEO_CODING_NACK_MODULE_H_

#include <stdint.h>

#include <map>
#include <set>
#include <vector>

#include "modules/include/module.h"
#include "modules/video_coding/include/feedback_senders.h"
#include "modules/video_coding/internal/sequence_number_order.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class NackModule : public Module {
 public:
  static constexpr int kDefaultRetryLimit = 50;
  // Sequence numbers `first` to `last`, inclusive, across the wrap.
  struct SeqNumSpan {
    uint16_t first = 0;
    uint16_t last = 0;
  };

  // Reads the retry limit from the global configuration.
  NackModule(Clock* clock, NackSender* nack_sender,
             KeyFrameRequestSender* keyframe_request_sender);
  // `retry_limit`: -1 or any value not above 0 means kDefaultRetryLimit.
  NackModule(Clock* clock, NackSender* nack_sender,
             KeyFrameRequestSender* keyframe_request_sender, int retry_limit);
  ~NackModule() override;

  // Returns the NACKs already sent for a packet that arrives late, else 0.
  // `is_keyframe`: first packet of a key frame; `is_recovered`: came from
  // FEC or RTX (never NACKed, does not move the newest number on).
  int OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool is_recovered);
  // The frame ending at `seq_num` is continuous: forget older entries.
  void ClearUpTo(uint16_t seq_num);
  void UpdateRtt(int64_t rtt_ms);
  void UpdateJitter(int64_t jitter_ms);
  // The numbers given up since the last call, oldest first. An owner that
  // never asks loses the oldest spans past a thousand.
  std::vector<SeqNumSpan> TakeGivenUpPackets();

  int64_t TimeUntilNextProcess() override;
  void Process() override;

  int retry_limit() const { return retry_limit_; }
  int64_t send_nack_delay_ms() const { return send_nack_delay_ms_; }

 private:
  struct NackInfo {
    uint16_t seq_num = 0;
    // The first NACK may go out once the newest received number reaches it.
    uint16_t send_at_seq_num = 0;
    int64_t created_at_time = 0;
    int64_t sent_at_time = -1;  // -1: never sent
    int retries = 0;
  };
  enum NackFilterOptions { kSeqNumOnly, kTimeOnly, kSeqNumAndTime };

  void AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end);
  bool RemovePacketsUntilKeyFrame();
  std::vector<uint16_t> GetNackBatch(NackFilterOptions options);
  static void LogBatch(const char* prefix, const std::vector<uint16_t>& batch);
  void GiveUp(uint16_t first, uint16_t last);

  rtc::RecursiveLock lock_;
  Clock* const clock_;
  NackSender* const nack_sender_;
  KeyFrameRequestSender* const keyframe_request_sender_;
  std::map<uint16_t, NackInfo, video_coding_internal::SeqNumOlderFirst> nack_list_;
  std::set<uint16_t, video_coding_internal::SeqNumOlderFirst> keyframe_list_;
  std::set<uint16_t, video_coding_internal::SeqNumOlderFirst> recovered_list_;
  std::vector<SeqNumSpan> given_up_;
  bool initialized_ = false;
  int64_t rtt_ms_;
  uint16_t newest_seq_num_ = 0;
  int64_t next_process_time_ms_ = -1;
  const int64_t send_nack_delay_ms_;
  int64_t rtt_set_time_ms_ = 0;
  int64_t jitter_ms_ = 0;
  int64_t jitter_set_time_ms_ = 0;
  const int retry_limit_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_NACK_MODULE_H_
