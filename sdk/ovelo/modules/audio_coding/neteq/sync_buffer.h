// vrtc::ovelo::SyncBuffer: the jitter buffer's output history and lookahead.
// Per channel it keeps a fixed number of samples: those before
// `next_index()` were played (history for concealment and merging), those
// from it on are still to play ("future"). Every append pushes as many of the
// oldest samples out at the front, so the size never changes. It also carries
// the timestamp just past its last sample and the end of written DTMF.
//
//   vrtc::ovelo::SyncBuffer sync(/*channels=*/1, /*length=*/11520 * 6);
//   sync.PushBack(decoded);                    // new audio at the end
//   vrtc::ovelo::AudioFrame frame;
//   sync.GetNextAudioInterleaved(480, &frame); // 10 ms at 48 kHz
//
// The samples live in ring buffers, so an append moves no history.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/audio_multi_vector.h"

namespace vrtc {
namespace ovelo {

class AudioFrame;

class SyncBuffer : public vrtc::AudioMultiVector {
 public:
  // `length` zeros per channel and no future.
  SyncBuffer(size_t channels, size_t length);
  SyncBuffer(const SyncBuffer&) = delete;
  SyncBuffer& operator=(const SyncBuffer&) = delete;
  ~SyncBuffer() override;

  // Appends to every channel and drops as many samples from the front; the
  // read position and the DTMF end follow the content (not below 0).
  void PushBack(const vrtc::AudioMultiVector& append_this) override;
  void PushFrontZeros(size_t length) { InsertZerosAtIndex(length, 0); }
  // Drops up to `length` samples from the front and inserts as many zeros
  // at `position` (both capped to the buffer), keeping the size.
  virtual void InsertZerosAtIndex(size_t length, size_t position);
  // Overwrites `length` samples per channel from `position` (both capped to
  // the buffer) with the first samples of `insert_this`.
  virtual void ReplaceAtIndex(const vrtc::AudioMultiVector& insert_this, size_t length,
                              size_t position);
  virtual void ReplaceAtIndex(const vrtc::AudioMultiVector& insert_this, size_t position);

  // Reads up to `requested_len` future samples per channel, interleaved,
  // into `output` (reset without muting) and advances the read position.
  void GetNextAudioInterleaved(size_t requested_len, AudioFrame* output);

  // Every sample becomes 0; nothing left to play; timestamp 0, no DTMF.
  void Flush();

  size_t FutureLength() const { return Size() - next_index_; }
  void IncreaseEndTimestamp(uint32_t increment) { end_timestamp_ += increment; }
  size_t next_index() const { return next_index_; }
  void set_next_index(size_t value);
  uint32_t end_timestamp() const { return end_timestamp_; }
  void set_end_timestamp(uint32_t value) { end_timestamp_ = value; }
  size_t dtmf_index() const { return dtmf_index_; }
  void set_dtmf_index(size_t value);

 private:
  size_t next_index_;
  uint32_t end_timestamp_ = 0;
  size_t dtmf_index_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_
