// vrtc::SyncBuffer: the jitter buffer's playout buffer. Per channel it keeps a
// fixed stretch of audio: the history already played, followed by the
// samples produced but not yet handed out (from `next_index()` on). Every
// append drops as many samples from the front, so the size never changes.
//
//   vrtc::SyncBuffer sync(/*channels=*/1, /*length=*/8640);
//   sync.set_next_index(sync.Size() - 5);      // five zeros to play first
//   sync.PushBack(decoded);                    // new audio at the end
//   vrtc::AudioFrame frame;
//   sync.GetNextAudioInterleaved(80, &frame);  // 10 ms at 8 kHz
//
// Expand, merge and the comfort-noise stage read and write the same buffer.
#ifndef MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_
#define MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/neteq/audio_multi_vector.h"

namespace vrtc {

class AudioFrame;

class SyncBuffer : public AudioMultiVector {
 public:
  // `length` zeros per channel, nothing to play yet.
  SyncBuffer(size_t channels, size_t length);
  SyncBuffer(const SyncBuffer&) = delete;
  SyncBuffer& operator=(const SyncBuffer&) = delete;

  // Appends to every channel and removes as many samples from the front;
  // the indices follow the content (not below 0).
  void PushBack(const AudioMultiVector& append_this) override;
  void PushBackInterleaved(const int16_t* append_this, size_t length);

  // Inserts `length` zeros at `position` and drops as many from the back.
  virtual void InsertZerosAtIndex(size_t length, size_t position);
  // Overwrites `length` samples per channel from `position` (both capped to
  // the buffer) with the first samples of `insert_this`.
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t length,
                              size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t position);

  // Reads up to `requested_len` samples per channel from the next index on,
  // interleaved into `output` (reset, not muted), and advances the index.
  void GetNextAudioInterleaved(size_t requested_len, AudioFrame* output);

  // Every sample becomes 0; nothing left to play.
  void Flush();

  size_t FutureLength() const { return Size() - next_index_; }
  size_t next_index() const { return next_index_; }
  void set_next_index(size_t value);
  uint32_t end_timestamp() const { return end_timestamp_; }
  void set_end_timestamp(uint32_t value) { end_timestamp_ = value; }
  size_t dtmf_index() const { return dtmf_index_; }
  void set_dtmf_index(size_t value);

 private:
  void DropFrontAndFollow(size_t length);

  size_t next_index_;
  uint32_t end_timestamp_ = 0;
  size_t dtmf_index_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_
