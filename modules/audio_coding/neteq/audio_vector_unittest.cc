/*
 * Tests AudioVector through its public calls. Fixed cases check capacity growth, a front push that
 * wraps the ring, pops longer than the size, insertion and overwrite positions, and cross-fade
 * rounding. A subclass that overrides the raw-pointer PushFront and PushBack records which side an
 * insertion moves. A seeded differential test runs random operations on one AudioVector and on a
 * deque model, and compares size, contents and capacity after every step. A last test covers
 * AudioMultiVector's channel count, interleaved reads and writes, and its mismatched-channel and
 * capped-index cases.
 */
#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/audio_vector.h"

namespace vrtc {
namespace {

// Reads through operator[], so comparisons see the samples in logical order wherever the ring
// happens to begin.
std::vector<int16_t> Contents(const AudioVector& v) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < v.Size(); ++i) out.push_back(v[i]);
  return out;
}

// Consecutive values from `start`; for example Ramp(4, 7) gives 7 8 9 10.
std::vector<int16_t> Ramp(size_t n, int16_t start) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(start + static_cast<int>(i));
  return out;
}

// The 11 slots of a default vector hold 10 samples. The 11th sample grows the array to exactly 12
// slots, not to a doubled size.
TEST(AudioVectorTest, DefaultVectorGrowsToExactlyTheNeededSize) {
  AudioVector v;
  EXPECT_TRUE(v.Empty());
  EXPECT_EQ(11u, v.capacity());
  const std::vector<int16_t> samples = Ramp(11, 1);
  v.PushBack(samples.data(), 10);
  EXPECT_EQ(11u, v.capacity());  // 10 samples fit with the free slot
  v.PushBack(&samples[10], 1);
  EXPECT_EQ(12u, v.capacity());
  EXPECT_EQ(samples, Contents(v));
  v.Clear();
  EXPECT_TRUE(v.Empty());
  EXPECT_EQ(12u, v.capacity());  // clearing keeps the array
}

// The vector starts with its begin at slot 0, so prepending must wrap the samples to the top of
// the array. Four samples fit in the 11 slots without any growth.
TEST(AudioVectorTest, PushFrontFromSlotZeroWrapsToTheTop) {
  AudioVector v;  // begin at slot 0
  const std::vector<int16_t> samples = Ramp(4, 7);
  v.PushFront(samples.data(), samples.size());
  EXPECT_EQ(11u, v.capacity());
  EXPECT_EQ(samples, Contents(v));
  int16_t out[4] = {};
  // Reading from position 0 has to follow the wrap, so the samples come back in the order they
  // were pushed.
  v.CopyTo(4, 0, out);  // crosses the top of the ring
  EXPECT_EQ(samples, std::vector<int16_t>(out, out + 4));
}

// A length of 9 on 5 samples is clamped, so each end empties the vector rather than failing.
TEST(AudioVectorTest, PopMoreThanTheSizeEmpties) {
  const std::vector<int16_t> samples = Ramp(5, 1);
  AudioVector a;
  a.PushBack(samples.data(), 5);
  a.PopFront(9);
  EXPECT_TRUE(a.Empty());
  AudioVector b;
  b.PushBack(samples.data(), 5);
  b.PopBack(9);
  EXPECT_TRUE(b.Empty());
}

// Position 3 of 6 leaves 3 samples on each side and takes the push-front path. Position 4 leaves
// fewer after it than before it. Position 99 is capped at the size 6 and appends.
TEST(AudioVectorTest, InsertAtPositionsAndPaths) {
  const std::vector<int16_t> base = Ramp(6, 1);  // 1..6
  const int16_t insert[] = {100, 101};
  struct Case {
    size_t position;
    std::vector<int16_t> expected;
  } cases[] = {
      {0, {100, 101, 1, 2, 3, 4, 5, 6}},
      {3, {1, 2, 3, 100, 101, 4, 5, 6}},  // exactly half: push-front path
      {4, {1, 2, 3, 4, 100, 101, 5, 6}},
      {99, {1, 2, 3, 4, 5, 6, 100, 101}},  // beyond the size appends
  };
  for (const Case& c : cases) {
    AudioVector v;
    v.PushBack(base.data(), base.size());
    v.InsertAt(insert, 2, c.position);
    EXPECT_EQ(c.expected, Contents(v)) << "position " << c.position;
  }
}

// A subclass sees which path an insertion takes through the virtual calls.
class PathRecordingVector : public AudioVector {
 public:
  // Counts calls that come through the virtual slot, so InsertAt's internal pushes are visible to
  // the test.
  void PushFront(const int16_t* prepend_this, size_t length) override {
    ++push_fronts;
    AudioVector::PushFront(prepend_this, length);
  }
  void PushBack(const int16_t* append_this, size_t length) override {
    ++push_backs;
    AudioVector::PushBack(append_this, length);
  }
  int push_fronts = 0;
  int push_backs = 0;
};

// Inserting at 3 of 6 records two front pushes and no back pushes; at 4 of 6 it is the reverse.
TEST(AudioVectorTest, InsertAtExactlyHalfTakesThePushFrontPath) {
  const std::vector<int16_t> base = Ramp(6, 1);
  PathRecordingVector v;
  // The base-qualified call bypasses the override, so filling the vector is not counted.
  v.AudioVector::PushBack(base.data(), base.size());
  const int16_t insert[] = {9};
  v.InsertAt(insert, 1, 3);
  EXPECT_EQ(2, v.push_fronts);
  EXPECT_EQ(0, v.push_backs);
  PathRecordingVector w;
  w.AudioVector::PushBack(base.data(), base.size());
  w.InsertAt(insert, 1, 4);
  EXPECT_EQ(0, w.push_fronts);
  EXPECT_EQ(2, w.push_backs);
}

// Position 3 of 4 overwrites one sample and extends the vector by two. Position 100 is capped at
// the size 6, so the one-sample write appends.
TEST(AudioVectorTest, OverwritePastTheEndExtends) {
  AudioVector v;
  const std::vector<int16_t> base = Ramp(4, 1);
  v.PushBack(base.data(), base.size());
  const int16_t over[] = {50, 51, 52};
  v.OverwriteAt(over, 3, 3);
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 50, 51, 52}), Contents(v));
  v.OverwriteAt(over, 1, 100);  // position capped at the size
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 50, 51, 52, 50}), Contents(v));
}

// For a one-sample fade the model's step is 16384 / 2 = 8192, so the mix is (8192a + 8192b + 8192)
// >> 14 = (a + b + 1) >> 1. For {-5, 4} that gives 0, and for the int16 extremes {-32768, 32767}
// it also gives 0.
TEST(AudioVectorTest, CrossFade) {
  struct Case {
    int16_t a, b;
  } cases[] = {{1, 1}, {1, 2}, {-1, -2}, {-32768, 32767}, {32767, 32767}, {-5, 4}};
  for (const Case& c : cases) {
    AudioVector x;
    x.PushBack(&c.a, 1);
    AudioVector y;
    y.PushBack(&c.b, 1);
    x.CrossFade(y, 1);
    ASSERT_EQ(1u, x.Size());
    EXPECT_EQ(static_cast<int16_t>((c.a + c.b + 1) >> 1), x[0]) << c.a << " " << c.b;
  }
  AudioVector x;
  const std::vector<int16_t> a = Ramp(3, 1);
  x.PushBack(a.data(), a.size());
  AudioVector y;
  const std::vector<int16_t> b = Ramp(2, 10);
  y.PushBack(b.data(), b.size());
  // A fade of 0 leaves x as it is and appends all of y.
  x.CrossFade(y, 0);  // only appends
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 10, 11}), Contents(x));
}

// Reference: a deque with the same operations, and the capacity rule (grow
// to exactly the new size plus one free slot).
class VectorDifferential {
 public:
  explicit VectorDifferential(uint32_t seed) : rng_(seed) {}

  // expected_capacity_ only grows, and only to Size() + 1 when the size needs it. This mirrors the
  // grow-exactly rule, so any extra growth or shrinking fails the check.
  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      RunOne();
      ASSERT_EQ(model_.size(), v_.Size()) << "step " << step;
      ASSERT_EQ(std::vector<int16_t>(model_.begin(), model_.end()), Contents(v_))
          << "step " << step << " op " << last_op_;
      if (v_.Size() + 1 > expected_capacity_) expected_capacity_ = v_.Size() + 1;
      ASSERT_EQ(expected_capacity_, v_.capacity()) << "step " << step << " op " << last_op_;
    }
  }

 private:
  // The length is uniform over 0..max inclusive, so empty inputs also occur.
  std::vector<int16_t> RandomSamples(size_t max) {
    std::vector<int16_t> out(std::uniform_int_distribution<size_t>(0, max)(rng_));
    for (int16_t& s : out) s = static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(rng_));
    return out;
  }
  // Another vector with the same content but the ring rotated, so its
  // samples wrap at a random place.
  void FillRotated(const std::vector<int16_t>& samples, AudioVector* other) {
    // Pushing and then popping up to 10 zeros moves the other vector's begin, so the copied-from
    // vector wraps at varied places.
    const size_t rotate = std::uniform_int_distribution<size_t>(0, 10)(rng_);
    std::vector<int16_t> filler(rotate, 0);
    other->PushBack(filler.data(), filler.size());
    other->PushBack(samples.data(), samples.size());
    other->PopFront(rotate);
  }
  // Positions reach up to size + 3, so past-the-end positions are exercised; the model clamps them
  // with std::min where the vector caps.
  size_t Pos() { return std::uniform_int_distribution<size_t>(0, model_.size() + 3)(rng_); }

  void RunOne() {
    const int op = std::uniform_int_distribution<int>(0, 13)(rng_);
    last_op_ = op;
    // Operation 13 only clears, in one case of four, and needs no samples.
    const std::vector<int16_t> s = RandomSamples(op == 13 ? 0 : 40);
    switch (op) {
      case 0:
        v_.PushBack(s.data(), s.size());
        model_.insert(model_.end(), s.begin(), s.end());
        break;
      case 1:
        v_.PushFront(s.data(), s.size());
        model_.insert(model_.begin(), s.begin(), s.end());
        break;
      case 2: {
        AudioVector other;
        FillRotated(s, &other);
        v_.PushBack(other);
        model_.insert(model_.end(), s.begin(), s.end());
        break;
      }
      case 3: {
        AudioVector other;
        FillRotated(s, &other);
        v_.PushFront(other);
        model_.insert(model_.begin(), s.begin(), s.end());
        break;
      }
      case 4: {
        const size_t n = Pos();  // may exceed the size
        v_.PopFront(n);
        // The model clamps n the way PopFront does.
        model_.erase(model_.begin(), model_.begin() + static_cast<long>(std::min(n, model_.size())));
        break;
      }
      case 5: {
        // Clamped before both calls, so the model's resize cannot underflow.
        const size_t n = std::min(Pos(), model_.size());
        v_.PopBack(n);
        model_.resize(model_.size() - n);
        break;
      }
      case 6: {
        const size_t pos = Pos();
        v_.InsertAt(s.data(), s.size(), pos);
        model_.insert(model_.begin() + static_cast<long>(std::min(pos, model_.size())), s.begin(), s.end());
        break;
      }
      case 7: {
        const size_t pos = Pos();
        v_.InsertZerosAt(s.size(), pos);
        model_.insert(model_.begin() + static_cast<long>(std::min(pos, model_.size())), s.size(), 0);
        break;
      }
      case 8: {
        // Clamped to the size for both sides, so the model's copy starts inside or at the end of
        // the deque.
        const size_t pos = std::min(Pos(), model_.size());
        v_.OverwriteAt(s.data(), s.size(), pos);
        Overwrite(s, pos);
        break;
      }
      case 9: {
        const size_t pos = std::min(Pos(), model_.size());
        AudioVector other;
        FillRotated(s, &other);
        v_.OverwriteAt(other, s.size(), pos);
        Overwrite(s, pos);
        break;
      }
      case 10:
        v_.Extend(s.size());
        model_.insert(model_.end(), s.size(), 0);
        break;
      case 11: {
        AudioVector other;
        FillRotated(s, &other);
        // The fade can exceed both lengths; the model clamps it to the shortest of the three.
        const size_t fade = std::uniform_int_distribution<size_t>(0, 50)(rng_);
        v_.CrossFade(other, fade);
        CrossFade(s, fade);
        break;
      }
      case 12: {
        AudioVector copy;
        v_.CopyTo(&copy);
        ASSERT_EQ(Contents(v_), Contents(copy));
        break;
      }
      case 13:
        if (std::uniform_int_distribution<int>(0, 3)(rng_) == 0) {
          v_.Clear();
          model_.clear();
        }
        break;
    }
  }

  // Grows the model when the write runs past its end, matching OverwriteAt's extension.
  void Overwrite(const std::vector<int16_t>& s, size_t pos) {
    if (pos + s.size() > model_.size()) model_.resize(pos + s.size());
    std::copy(s.begin(), s.end(), model_.begin() + static_cast<long>(pos));
  }
  // The step is 16384 / (fade + 1) in Q14. Sample i keeps weight 16384 - step * (i + 1), and
  // adding 8192 rounds before the shift by 14. For example, a fade of 3 gives step 4096 and
  // weights 12288, 8192 and 4096. The rest of s after the fade is appended.
  void CrossFade(const std::vector<int16_t>& s, size_t fade) {
    fade = std::min({fade, model_.size(), s.size()});
    const size_t start = model_.size() - fade;
    const int step = 16384 / static_cast<int>(fade + 1);
    for (size_t i = 0; i < fade; ++i) {
      const int w = 16384 - step * static_cast<int>(i + 1);
      model_[start + i] = static_cast<int16_t>((w * model_[start + i] + (16384 - w) * s[i] + 8192) >> 14);
    }
    model_.insert(model_.end(), s.begin() + static_cast<long>(fade), s.end());
  }

  std::mt19937 rng_;
  AudioVector v_;
  std::deque<int16_t> model_;
  // 11 is the default vector's capacity.
  size_t expected_capacity_ = 11;
  int last_op_ = -1;
};

// An ASSERT inside Run leaves only Run, so the loop checks HasFatalFailure before going on to the
// next seed.
TEST(AudioVectorTest, MatchesADequeOverSeededRandomOperations) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    VectorDifferential differential(seed);
    differential.Run(400);
    if (HasFatalFailure()) return;
  }
}

TEST(AudioMultiVectorTest, ChannelsAndInterleaving) {
  AudioMultiVector none(0);
  // A count of 0 still gives one channel.
  EXPECT_EQ(1u, none.Channels());

  AudioMultiVector stereo(2);
  const int16_t interleaved[] = {1, -1, 2, -2, 3, -3, 4};
  // 7 values for 2 channels make 3 whole frames; the odd value is dropped.
  stereo.PushBackInterleaved(interleaved, 7);  // the incomplete 7th is dropped
  EXPECT_EQ(3u, stereo.Size());
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3}), Contents(stereo[0]));
  EXPECT_EQ((std::vector<int16_t>{-1, -2, -3}), Contents(stereo[1]));

  int16_t out[8] = {};
  // Only frames 1 and 2 exist from index 1, so 2 frames times 2 channels gives 4 values. Index 10
  // lies past the end and gives 0.
  EXPECT_EQ(4u, stereo.ReadInterleavedFromIndex(1, 5, out));
  EXPECT_EQ((std::vector<int16_t>{2, -2, 3, -3}), std::vector<int16_t>(out, out + 4));
  EXPECT_EQ(0u, stereo.ReadInterleavedFromIndex(10, 2, out));
  EXPECT_EQ(2u, stereo.ReadInterleavedFromEnd(1, out));
  EXPECT_EQ((std::vector<int16_t>{3, -3}), std::vector<int16_t>(out, out + 2));

  AudioMultiVector mono(1, 2);
  // Each of these three calls leaves the size at 3 when the channel counts differ.
  stereo.PushBack(mono);  // channel counts differ: nothing
  stereo.CrossFade(mono, 1);
  stereo.OverwriteAt(mono, 1, 0);
  EXPECT_EQ(3u, stereo.Size());

  AudioMultiVector source(2);
  AudioMultiVector empty(2);
  stereo.PushBackFromIndex(empty, 0);  // an empty source appends nothing
  EXPECT_EQ(3u, stereo.Size());
  source.PushBackInterleaved(interleaved, 6);
  // Index 99 is capped at the last frame, so one frame (3, -3) is appended.
  stereo.PushBackFromIndex(source, 99);  // capped at the last sample
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 3}), Contents(stereo[0]));

  // The vector is padded with zeros up to 6 samples per channel.
  stereo.AssertSize(6);
  EXPECT_EQ((std::vector<int16_t>{-1, -2, -3, -3, 0, 0}), Contents(stereo[1]));
  stereo.CopyChannel(0, 1);
  EXPECT_EQ(Contents(stereo[0]), Contents(stereo[1]));
  stereo.Zeros(2);
  EXPECT_EQ((std::vector<int16_t>{0, 0}), Contents(stereo[1]));
}

}  // namespace
}  // namespace vrtc
