// vrtc::Merge: joins newly decoded audio to a concealment period. It
// produces one more period of concealment, finds the lag (at 4 kHz) where
// the new audio best continues it, scales the new audio to the
// concealment's energy and cross-fades the two. The samples of the playout
// buffer not yet played are replaced by the merged signal.
//
//   vrtc::Merge merge(16000, 1, expand.get(), &sync_buffer);
//   vrtc::AudioMultiVector merged(1);
//   size_t added = merge.Process(decoded, decoded_length, &merged);
//   sync_buffer.PushBack(merged);
#ifndef MODULES_AUDIO_CODING_NETEQ_MERGE_H_
#define MODULES_AUDIO_CODING_NETEQ_MERGE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class Expand;
class SyncBuffer;

class Merge {
 public:
  // Unplayed samples borrowed from the playout buffer at most (the same at
  // every rate).
  static constexpr size_t kMaxBorrowedSamples = 1260;

  Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer);
  Merge(const Merge&) = delete;
  Merge& operator=(const Merge&) = delete;
  virtual ~Merge();

  // Merges `input_length` interleaved decoded samples into `output` (empty
  // on entry) and rewrites the unplayed part of the playout buffer. Returns
  // the samples per channel added beyond the borrowed ones; 0 (nothing
  // touched) without decoded samples.
  virtual size_t Process(const int16_t* input, size_t input_length, AudioMultiVector* output);
  virtual size_t RequiredFutureSamples();

 private:
  static constexpr size_t kMaxCorrelationLength = 60;
  static constexpr size_t kExpandDownsampLength = 100;
  static constexpr size_t kInputDownsampLength = 40;

  // Fills expanded_ with the unplayed samples and repeated concealment.
  // Returns the length the correlation uses.
  size_t GetExpandedSignal(size_t* old_length, size_t* expand_period, size_t minimum_length);
  int16_t SignalScaling(const int16_t* input, size_t input_length,
                        const int16_t* expanded_signal) const;
  void Downsample(const int16_t* input, size_t input_length, const int16_t* expanded_signal,
                  size_t expanded_length);
  size_t CorrelateAndPeakSearch(size_t start_position, size_t input_length,
                                size_t expand_period) const;

  const int fs_hz_;
  const size_t num_channels_;
  const int fs_mult_;
  const size_t timestamps_per_call_;
  Expand* const expand_;
  SyncBuffer* const sync_buffer_;
  int16_t expanded_downsampled_[kExpandDownsampLength];
  int16_t input_downsampled_[kInputDownsampLength];
  AudioMultiVector expanded_;
  std::vector<int16_t> temp_data_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_MERGE_H_
