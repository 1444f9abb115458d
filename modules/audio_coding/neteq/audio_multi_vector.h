// A set of equally long AudioVector channels: the jitter buffer's decoded,
// concealed and stretched multi-channel audio. Interleaved input is split
// into the channels and interleaved output is assembled from them.
//
//   vrtc::AudioMultiVector audio(2);              // stereo, empty
//   const int16_t interleaved[] = {1, -1, 2, -2};
//   audio.PushBackInterleaved(interleaved, 4);    // two samples per channel
//   int16_t out[4];
//   size_t written = audio.ReadInterleaved(2, out);  // 4 values
//   audio.PopFront(1);
//
// Operations between two multi-vectors do nothing when their channel counts
// differ. Every operation except PushBackInterleaved is virtual, so that the
// playout buffer can override them.
#ifndef MODULES_AUDIO_CODING_NETEQ_AUDIO_MULTI_VECTOR_H_
#define MODULES_AUDIO_CODING_NETEQ_AUDIO_MULTI_VECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/neteq/audio_vector.h"

namespace vrtc {

class AudioMultiVector {
 public:
  // A channel count of 0 is taken as 1. Without `initial_size` every
  // channel starts empty; with it, holding that many zeros.
  explicit AudioMultiVector(size_t num_channels);
  AudioMultiVector(size_t num_channels, size_t initial_size);
  AudioMultiVector(const AudioMultiVector&) = delete;
  AudioMultiVector& operator=(const AudioMultiVector&) = delete;
  virtual ~AudioMultiVector();

  virtual void Clear();
  // Every channel becomes `length` zeros.
  virtual void Zeros(size_t length);
  // Copies channel i into channel i of `copy_to` for each of this object's
  // channels; `copy_to` needs at least as many. Nothing when it is null.
  virtual void CopyTo(AudioMultiVector* copy_to) const;
  // Splits `length` interleaved values into the channels; an incomplete
  // trailing frame is ignored.
  void PushBackInterleaved(const int16_t* append_this, size_t length);
  virtual void PushBack(const AudioMultiVector& append_this);
  // Appends the samples of `append_this` from `index` (capped at its last
  // sample) to its end. Nothing when it is empty.
  virtual void PushBackFromIndex(const AudioMultiVector& append_this, size_t index);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  // Writes up to `length` samples per channel, interleaved, and returns the
  // number of values written.
  virtual size_t ReadInterleaved(size_t length, int16_t* destination) const;
  virtual size_t ReadInterleavedFromIndex(size_t start_index, size_t length,
                                          int16_t* destination) const;
  // The last `length` samples per channel, interleaved.
  virtual size_t ReadInterleavedFromEnd(size_t length, int16_t* destination) const;
  virtual void OverwriteAt(const AudioMultiVector& insert_this, size_t length, size_t position);
  virtual void CrossFade(const AudioMultiVector& append_this, size_t fade_length);
  virtual size_t Channels() const;
  // The length of channel 0 (all channels are equally long).
  virtual size_t Size() const;
  // Pads every channel with zeros up to `required_size`.
  virtual void AssertSize(size_t required_size);
  virtual bool Empty() const;
  // Channel `from_channel` replaces channel `to_channel`.
  virtual void CopyChannel(size_t from_channel, size_t to_channel);

  // The caller passes a valid channel number.
  const AudioVector& operator[](size_t index) const;
  AudioVector& operator[](size_t index);

 protected:
  std::vector<AudioVector*> channels_;
  size_t num_channels_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_AUDIO_MULTI_VECTOR_H_
