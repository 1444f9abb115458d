/*
 * Converts 16-bit audio between a fixed set of rate ratios. Reset divides the rate pair by its
 * greatest common divisor and looks the reduced ratio up in a table to choose a Mode, refusing
 * anything else. PushMono checks the input length against the mode's block multiple and the output
 * room, then runs the mode's chain of half-band by-2 stages and fixed-ratio converters through two
 * temporaries. Stereo input is deinterleaved into two mono child resamplers and interleaved back.
 * Filter states carry over from one Push to the next and are zeroed only through ResetStates.
 */
#include "common_audio/resampler/resampler.h"

#include <cstring>

#include "rtc_base/logging.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Euclid's algorithm; e.g. (44100, 48000) steps through remainders 44100, 3900, 1200, 300 and
// returns 300.
int GreatestCommonDivisor(int a, int b) {
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

// States start zeroed and mode_ stays kUnset, so Push returns -1 until a Reset succeeds.
Resampler::Resampler() {
  ResetStates();
}

Resampler::Resampler(int in_freq, int out_freq, size_t num_channels) : Resampler() {
  Reset(in_freq, out_freq, num_channels);
}

Resampler::~Resampler() = default;

int Resampler::ResetIfNeeded(int in_freq, int out_freq, size_t num_channels) {
  // Compares whole kHz, so 44100 and 44000 both count as 44 and a switch between them returns 0
  // without calling Reset.
  if (mode_ != Mode::kUnset && in_freq / 1000 == my_in_khz_ && out_freq / 1000 == my_out_khz_ &&
      num_channels == num_channels_) {
    return 0;
  }
  return Reset(in_freq, out_freq, num_channels);
}

int Resampler::Reset(int in_freq, int out_freq, size_t num_channels) {
  // Returning before any member is touched leaves the previous configuration in force.
  if (num_channels != 1 && num_channels != 2) {
    RTC_LOG(LS_WARNING) << "Reset() called with unsupported channel count, num_channels = "
                        << num_channels;
    return -1;
  }
  Mode mode = Mode::kUnset;
  if (in_freq > 0 && out_freq > 0) {
    // Reducing first lets any rate pair with a tabled ratio match; 44100 -> 48000 reduces to
    // 147:160, which has no entry and is refused.
    const int divisor = GreatestCommonDivisor(in_freq, out_freq);
    const int in = in_freq / divisor;
    const int out = out_freq / divisor;
    struct Ratio {
      int in;
      int out;
      Mode mode;
    };
    static constexpr Ratio kRatios[] = {
        {1, 1, Mode::k1To1},   {1, 2, Mode::k1To2},   {1, 3, Mode::k1To3},
        {1, 4, Mode::k1To4},   {1, 6, Mode::k1To6},   {1, 12, Mode::k1To12},
        {2, 3, Mode::k2To3},   {2, 11, Mode::k2To11}, {4, 11, Mode::k4To11},
        {8, 11, Mode::k8To11}, {11, 16, Mode::k11To16}, {11, 32, Mode::k11To32},
        {2, 1, Mode::k2To1},   {3, 1, Mode::k3To1},   {4, 1, Mode::k4To1},
        {6, 1, Mode::k6To1},   {12, 1, Mode::k12To1}, {3, 2, Mode::k3To2},
        {11, 2, Mode::k11To2}, {11, 4, Mode::k11To4}, {11, 8, Mode::k11To8},
    };
    // The table pairs are distinct, so at most one entry matches.
    for (const Ratio& r : kRatios) {
      if (r.in == in && r.out == out)
        mode = r.mode;
    }
  }
  if (mode == Mode::kUnset) {
    RTC_LOG(LS_WARNING) << "Reset() called with unsupported sample rates, inFreq = " << in_freq
                        << ", outFreq = " << out_freq;
    return -1;
  }

  // Dropping the children here means a switch to mono leaves no stale stereo resamplers behind.
  left_.reset();
  right_.reset();
  mode_ = mode;
  num_channels_ = num_channels;
  my_in_khz_ = in_freq / 1000;
  my_out_khz_ = out_freq / 1000;
  ResetStates();
  if (num_channels == 2) {
    // Each child keeps its own filter states; in stereo the parent's own states and temporaries go
    // unused.
    left_.reset(new Resampler(in_freq, out_freq, 1));
    right_.reset(new Resampler(in_freq, out_freq, 1));
    // Preallocated for 10 ms of interleaved stereo, e.g. 48000 Hz gives 960 inputs; Push grows
    // both buffers for longer inputs.
    split_in_.resize(2 * (static_cast<size_t>(in_freq) / 100));
    split_out_.resize(2 * (static_cast<size_t>(out_freq) / 100 + 1));
  } else {
    // Preallocates for 10 ms, e.g. 16000 Hz gives 160 samples and temporaries of 640.
    EnsureTemporaries(static_cast<size_t>(in_freq) / 100);
  }
  return 0;
}

// Zeroes every stage, including those the current mode does not use.
void Resampler::ResetStates() {
  std::memset(by2_state_, 0, sizeof(by2_state_));
  VrtcSpl_ResetResample16khzTo48khz(&state_16_48_);
  VrtcSpl_ResetResample48khzTo16khz(&state_48_16_);
  VrtcSpl_ResetResample8khzTo22khz(&state_8_22_);
  VrtcSpl_ResetResample16khzTo22khz(&state_16_22_);
  VrtcSpl_ResetResample22khzTo16khz(&state_22_16_);
  VrtcSpl_ResetResample22khzTo8khz(&state_22_8_);
}

// Grows only and never shrinks; e.g. 40 samples through 1:12 fill t2 with 4 * 40 = 160 samples
// before the last stage.
void Resampler::EnsureTemporaries(size_t length) {
  // The longest intermediate is four times the input (1:12 after two
  // doublings).
  if (temp1_.size() < 4 * length) {
    temp1_.resize(4 * length);
    temp2_.resize(4 * length);
  }
}

template <typename State>
void Resampler::RunChain(void (*chain)(const int16_t*, int16_t*, State*, int32_t*),
                         State* state, const int16_t* in, size_t n, size_t block_in,
                         size_t block_out, int16_t* out) {
  // Processes only whole blocks; PushMono's block multiple makes n a multiple of block_in in every
  // mode, so nothing is left over. All converters share chain_scratch_.
  for (size_t i = 0; i < n / block_in; ++i)
    chain(in + i * block_in, out + i * block_out, state, chain_scratch_);
}

int Resampler::Push(const int16_t* samples_in, size_t length_in, int16_t* samples_out,
                    size_t max_length, size_t& length_out) {
  // Also catches stereo before Reset, when left_ and right_ are still null.
  if (mode_ == Mode::kUnset)
    return -1;
  if (num_channels_ == 1)
    return PushMono(samples_in, length_in, samples_out, max_length, length_out);

  // Interleaved stereo: each half through its own mono resampler.
  if (length_in % 2 != 0)
    return -1;
  const size_t half = length_in / 2;
  const size_t half_out = max_length / 2;
  // Sized for 2 * half so the left and right halves fit back to back in one buffer.
  if (split_in_.size() < 2 * half)
    split_in_.resize(2 * half);
  if (split_out_.size() < 2 * half_out)
    split_out_.resize(2 * half_out);
  int16_t* const left_in = split_in_.data();
  int16_t* const right_in = left_in + half;
  for (size_t i = 0; i < half; ++i) {
    left_in[i] = samples_in[2 * i];
    right_in[i] = samples_in[2 * i + 1];
  }
  int16_t* const left_out = split_out_.data();
  // Each channel gets half the output room, so an odd max_length loses one sample.
  int16_t* const right_out = left_out + half_out;
  size_t left_length = 0;
  size_t right_length = 0;
  if (left_->Push(left_in, half, left_out, half_out, left_length) != 0 ||
      right_->Push(right_in, half, right_out, half_out, right_length) != 0 ||
      left_length != right_length) {
    return -1;
  }
  // Both children run the same mode on equal lengths; their outputs are interleaved back into L, R
  // pairs.
  for (size_t i = 0; i < left_length; ++i) {
    samples_out[2 * i] = left_out[i];
    samples_out[2 * i + 1] = right_out[i];
  }
  length_out = 2 * left_length;
  return 0;
}

int Resampler::PushMono(const int16_t* in, size_t n, int16_t* out, size_t max_length,
                        size_t& length_out) {
  // Input multiple, output length numerator and denominator per mode.
  size_t multiple = 1;
  size_t out_num = 1;
  size_t out_den = 1;
  // The first switch only sets the block condition and the length ratio; the second switch does
  // the work.
  switch (mode_) {
    case Mode::kUnset:
      return -1;
    case Mode::k1To1: break;
    case Mode::k1To2: out_num = 2; break;
    case Mode::k1To3: multiple = 160; out_num = 3; break;
    case Mode::k1To4: out_num = 4; break;
    case Mode::k1To6: multiple = 80; out_num = 6; break;
    case Mode::k1To12: multiple = 40; out_num = 12; break;
    case Mode::k2To3: multiple = 160; out_num = 3; out_den = 2; break;
    case Mode::k2To11: multiple = 80; out_num = 11; out_den = 2; break;
    case Mode::k4To11: multiple = 80; out_num = 11; out_den = 4; break;
    case Mode::k8To11: multiple = 160; out_num = 11; out_den = 8; break;
    case Mode::k11To16: multiple = 110; out_num = 16; out_den = 11; break;
    case Mode::k11To32: multiple = 110; out_num = 32; out_den = 11; break;
    // The halving stages take sample pairs: an odd tail would be dropped.
    case Mode::k2To1: multiple = 2; out_den = 2; break;
    case Mode::k3To1: multiple = 480; out_den = 3; break;
    case Mode::k4To1: multiple = 4; out_den = 4; break;
    case Mode::k6To1: multiple = 480; out_den = 6; break;
    case Mode::k12To1: multiple = 480; out_den = 12; break;
    case Mode::k3To2: multiple = 240; out_num = 2; out_den = 3; break;
    case Mode::k11To2: multiple = 220; out_num = 2; out_den = 11; break;
    case Mode::k11To4: multiple = 220; out_num = 4; out_den = 11; break;
    case Mode::k11To8: multiple = 220; out_num = 8; out_den = 11; break;
  }
  // For example, 16 -> 48 kHz (1:3) takes 160, 320, ... samples; 100 is refused.
  if (n % multiple != 0)
    return -1;
  // Example for 11:16 with n = 220: 220 * 16 / 11 = 320 outputs.
  const size_t produced = n * out_num / out_den;
  // Both refusals come before any stage runs, so a refused push leaves the filter states
  // untouched.
  if (max_length < produced)
    return -1;
  EnsureTemporaries(n);
  int16_t* const t1 = temp1_.data();
  int16_t* const t2 = temp2_.data();

  switch (mode_) {
    case Mode::kUnset:
      return -1;
    case Mode::k1To1:
      // The guard keeps a zero-length push from calling memmove; memmove allows in and out to
      // overlap.
      if (n > 0)
        std::memmove(out, in, n * sizeof(int16_t));
      break;
    case Mode::k1To2:
      VrtcSpl_UpsampleBy2(in, n, out, by2_state_[0]);
      break;
    case Mode::k1To3:
      RunChain(VrtcSpl_Resample16khzTo48khz, &state_16_48_, in, n, 160, 480, out);
      break;
    case Mode::k1To4:
      VrtcSpl_UpsampleBy2(in, n, t1, by2_state_[0]);
      VrtcSpl_UpsampleBy2(t1, 2 * n, out, by2_state_[1]);
      break;
    case Mode::k1To6:
      VrtcSpl_UpsampleBy2(in, n, t1, by2_state_[0]);
      // 2n doubled samples go in blocks of 160 -> 480, giving 6n.
      RunChain(VrtcSpl_Resample16khzTo48khz, &state_16_48_, t1, 2 * n, 160, 480, out);
      break;
    case Mode::k1To12:
      VrtcSpl_UpsampleBy2(in, n, t1, by2_state_[0]);
      VrtcSpl_UpsampleBy2(t1, 2 * n, t2, by2_state_[1]);
      RunChain(VrtcSpl_Resample16khzTo48khz, &state_16_48_, t2, 4 * n, 160, 480, out);
      break;
    case Mode::k2To3:
      RunChain(VrtcSpl_Resample16khzTo48khz, &state_16_48_, in, n, 160, 480, t1);
      // After 1:3, t1 holds 3n samples and halving gives 3n / 2; e.g. 160 -> 480 -> 240.
      VrtcSpl_DownsampleBy2(t1, 3 * n, out, by2_state_[0]);
      break;
    case Mode::k2To11:
      VrtcSpl_UpsampleBy2(in, n, t1, by2_state_[0]);
      RunChain(VrtcSpl_Resample8khzTo22khz, &state_8_22_, t1, 2 * n, 80, 220, out);
      break;
    case Mode::k4To11:
      RunChain(VrtcSpl_Resample8khzTo22khz, &state_8_22_, in, n, 80, 220, out);
      break;
    case Mode::k8To11:
      RunChain(VrtcSpl_Resample16khzTo22khz, &state_16_22_, in, n, 160, 220, out);
      break;
    case Mode::k11To16:
      VrtcSpl_UpsampleBy2(in, n, t1, by2_state_[0]);
      RunChain(VrtcSpl_Resample22khzTo16khz, &state_22_16_, t1, 2 * n, 220, 160, out);
      break;
    case Mode::k11To32:
      VrtcSpl_UpsampleBy2(in, n, t1, by2_state_[0]);
      RunChain(VrtcSpl_Resample22khzTo16khz, &state_22_16_, t1, 2 * n, 220, 160, t2);
      // 16n / 11 is t2's length after 2:1 and 220 -> 160; e.g. n = 110 gives 220, then 160, then
      // 320.
      VrtcSpl_UpsampleBy2(t2, 16 * n / 11, out, by2_state_[1]);
      break;
    case Mode::k2To1:
      VrtcSpl_DownsampleBy2(in, n, out, by2_state_[0]);
      break;
    case Mode::k3To1:
      RunChain(VrtcSpl_Resample48khzTo16khz, &state_48_16_, in, n, 480, 160, out);
      break;
    case Mode::k4To1:
      VrtcSpl_DownsampleBy2(in, n, t1, by2_state_[0]);
      // The first halving leaves n / 2 samples in t1.
      VrtcSpl_DownsampleBy2(t1, n / 2, out, by2_state_[1]);
      break;
    case Mode::k6To1:
      RunChain(VrtcSpl_Resample48khzTo16khz, &state_48_16_, in, n, 480, 160, t1);
      // 3:1 leaves n / 3 samples in t1; e.g. 480 -> 160 -> 80.
      VrtcSpl_DownsampleBy2(t1, n / 3, out, by2_state_[0]);
      break;
    case Mode::k12To1:
      RunChain(VrtcSpl_Resample48khzTo16khz, &state_48_16_, in, n, 480, 160, t1);
      VrtcSpl_DownsampleBy2(t1, n / 3, t2, by2_state_[0]);
      VrtcSpl_DownsampleBy2(t2, n / 6, out, by2_state_[1]);
      break;
    case Mode::k3To2:
      VrtcSpl_UpsampleBy2(in, n, t1, by2_state_[0]);
      RunChain(VrtcSpl_Resample48khzTo16khz, &state_48_16_, t1, 2 * n, 480, 160, out);
      break;
    case Mode::k11To2:
      RunChain(VrtcSpl_Resample22khzTo8khz, &state_22_8_, in, n, 220, 80, t1);
      // 220 -> 80 blocks leave 4n / 11 samples; e.g. n = 220 gives 80, then 40.
      VrtcSpl_DownsampleBy2(t1, 4 * n / 11, out, by2_state_[0]);
      break;
    case Mode::k11To4:
      RunChain(VrtcSpl_Resample22khzTo8khz, &state_22_8_, in, n, 220, 80, out);
      break;
    case Mode::k11To8:
      RunChain(VrtcSpl_Resample22khzTo16khz, &state_22_16_, in, n, 220, 160, out);
      break;
  }
  // length_out is written only on success; every -1 return leaves it as the caller set it.
  length_out = produced;
  return 0;
}

}  // namespace vrtc
