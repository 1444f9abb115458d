#include "modules/audio_processing/isac/pitch_filter.h"

#include <math.h>
#include <string.h>

namespace vrtc {

namespace {

constexpr int kPitchFilterFractions = 8;
constexpr int kPitchFilterTaps = 9;
constexpr int kPitchDampingTaps = 5;
constexpr int kPitchStepsPerSubframe = 5;
constexpr int kPitchStepSamples = 12;  // 5 x 12 = one 60-sample sub-frame.
constexpr double kPitchFilterDelay = 1.5;
constexpr double kPitchPostEnhancement = 1.3;
constexpr double kPitchLagUpStep = 1.5;
constexpr double kPitchLagDownStep = 0.67;
constexpr int kPitchWorkSamples = kPitchBufferSamples + kPitchFrameSamples + kPitchLookahead;

// Fractional-delay interpolators, one row per eighth of a sample; row 4 is
// the integer delay, rows 5-7 mirror rows 3-1.
constexpr double kPitchFractionalDelay[kPitchFilterFractions][kPitchFilterTaps] = {
    {-0.02239172458614, 0.06653315052934, -0.16515880017569, 0.60701333734125, 0.64671399919202,
     -0.20249000396417, 0.09926548334755, -0.04765933793109, 0.01754159521746},
    {-0.01985640750434, 0.05816126837866, -0.13991265473714, 0.44560418147643, 0.79117042386876,
     -0.20266133815188, 0.09585268418555, -0.04533310458084, 0.01654127246314},
    {-0.01463300534216, 0.0422988847506, -0.09897034715253, 0.28284326017787, 0.90385267956632,
     -0.16976950138649, 0.07704272393639, -0.03584218578311, 0.01295781500709},
    {-0.00764851320885, 0.02184035544377, -0.04985561057281, 0.13083306574393, 0.97545011664662,
     -0.10177807997561, 0.04400901776474, -0.02010737175166, 0.00719783432422},
    {0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0},
    {0.00719783432422, -0.02010737175166, 0.04400901776474, -0.10177807997561, 0.97545011664662,
     0.13083306574393, -0.04985561057281, 0.02184035544377, -0.00764851320885},
    {0.01295781500709, -0.03584218578311, 0.07704272393639, -0.16976950138649, 0.90385267956632,
     0.28284326017787, -0.09897034715253, 0.0422988847506, -0.01463300534216},
    {0.01654127246314, -0.04533310458084, 0.09585268418555, -0.20266133815188, 0.79117042386876,
     0.44560418147643, -0.13991265473714, 0.05816126837866, -0.01985640750434}};

// Smooths the pitch contribution (centred two samples back).
constexpr double kPitchDamping[kPitchDampingTaps] = {-0.07, 0.25, 0.64, 0.25, -0.07};

enum class PitchFilterMode { kPre, kPost, kPreLookahead, kPreGains };

struct PitchFilterRun {
  // Past input + output (kPitchBufferSamples), then this frame's.
  double buffer[kPitchWorkSamples];
  double damper[kPitchDampingTaps];
  const double* coefs;
  double gain;
  double lag;
  int lag_offset;
  int sub_frame;
  PitchFilterMode mode;
  int index;  // Next sample of the frame.
  // Gains mode only: damping states of the derivatives and the derivative of
  // the current gain with respect to each sub-frame's gain.
  double damper_dg[kPitchSubframes][kPitchDampingTaps];
  double gain_mult[kPitchSubframes];
};

// Rounds half up; `x` is finite and small here.
inline int PitchFilterRound(double x) {
  return static_cast<int>(floor(x + 0.5));
}

// Picks the integer part and the interpolator for the current lag.
void PitchFilterUpdate(PitchFilterRun* run) {
  // Lags outside what the buffer holds can only come from corrupt input;
  // keep the reads inside the buffer (NaN fails both tests and lands low).
  double lag = run->lag;
  constexpr double kMinLag = 8.0;
  constexpr double kMaxLag = kPitchBufferSamples - 3.0;
  if (!(lag >= kMinLag)) lag = kMinLag;
  if (lag > kMaxLag) lag = kMaxLag;
  run->lag_offset = PitchFilterRound(lag + kPitchFilterDelay + 0.5);
  const double fraction = run->lag_offset - (lag + kPitchFilterDelay);
  int fraction_index = PitchFilterRound(kPitchFilterFractions * fraction - 0.5);
  if (fraction_index >= kPitchFilterFractions) {
    // A lag exactly half-way between integers rounds the offset up and
    // lands one past the last row; the first row one sample later is the
    // same delay.
    fraction_index = 0;
    --run->lag_offset;
  } else if (fraction_index < 0) {
    fraction_index = 0;
  }
  run->coefs = kPitchFractionalDelay[fraction_index];

  if (run->mode == PitchFilterMode::kPreGains) {
    // The gain moves a fifth of the way from the previous sub-frame's gain to
    // this one's at each step.
    run->gain_mult[run->sub_frame] += 0.2;
    if (run->gain_mult[run->sub_frame] > 1.0) {
      run->gain_mult[run->sub_frame] = 1.0;
    }
    if (run->sub_frame > 0) {
      run->gain_mult[run->sub_frame - 1] -= 0.2;
    }
  }
}

void PitchFilterSegment(const double* in, PitchFilterRun* run, double* out, int samples,
                        double (*out_dg)[kPitchFrameSamples + kPitchLookahead]) {
  int pos = run->index + kPitchBufferSamples;
  for (int n = 0; n < samples; ++n, ++pos) {
    const int pos_lag = pos - run->lag_offset;
    for (int m = kPitchDampingTaps - 1; m > 0; --m) {
      run->damper[m] = run->damper[m - 1];
    }
    double pitch = 0.0;
    for (int m = 0; m < kPitchFilterTaps; ++m) {
      pitch += run->buffer[pos_lag + m] * run->coefs[m];
    }
    run->damper[0] = run->gain * pitch;

    if (run->mode == PitchFilterMode::kPreGains) {
      // d out / d gain_j = -damping(gain_mult_j * pitch + gain * d pitch /
      // d gain_j), where the pitch value's derivative comes from the earlier
      // output derivatives (zero before this frame).
      const int lag_index = run->index - run->lag_offset;
      const int first_tap = lag_index < 0 ? -lag_index : 0;
      for (int m = kPitchDampingTaps - 1; m > 0; --m) {
        for (int j = 0; j < kPitchSubframes; ++j) {
          run->damper_dg[j][m] = run->damper_dg[j][m - 1];
        }
      }
      for (int j = 0; j <= run->sub_frame; ++j) {
        double pitch_dg = 0.0;
        for (int m = first_tap; m < kPitchFilterTaps; ++m) {
          pitch_dg += out_dg[j][lag_index + m] * run->coefs[m];
        }
        run->damper_dg[j][0] = run->gain_mult[j] * pitch + run->gain * pitch_dg;
      }
      for (int j = 0; j <= run->sub_frame; ++j) {
        double sum = 0.0;
        for (int m = 0; m < kPitchDampingTaps; ++m) {
          sum -= run->damper_dg[j][m] * kPitchDamping[m];
        }
        out_dg[j][run->index] = sum;
      }
    }

    double damped = 0.0;
    for (int m = 0; m < kPitchDampingTaps; ++m) {
      damped += run->damper[m] * kPitchDamping[m];
    }
    out[run->index] = in[run->index] - damped;
    run->buffer[pos] = in[run->index] + out[run->index];
    ++run->index;
  }
}

void PitchFilterFrame(const double* in, double* out, PitchFilterState* state,
                      const double* lags, const double* gains_in, PitchFilterMode mode,
                      double (*out_dg)[kPitchFrameSamples + kPitchLookahead]) {
  PitchFilterRun run;
  run.index = 0;
  run.lag_offset = 0;
  run.mode = mode;
  run.coefs = kPitchFractionalDelay[4];
  memcpy(run.buffer, state->ubuf, sizeof(state->ubuf));
  memset(run.buffer + kPitchBufferSamples, 0,
         sizeof(run.buffer) - kPitchBufferSamples * sizeof(run.buffer[0]));
  memcpy(run.damper, state->ystate, sizeof(state->ystate));
  memset(run.damper_dg, 0, sizeof(run.damper_dg));
  memset(run.gain_mult, 0, sizeof(run.gain_mult));

  double gains[kPitchSubframes];
  for (int m = 0; m < kPitchSubframes; ++m) {
    // The post-filter's structure needs the negated gain; the enhancement
    // makes the decoded signal a little more periodic than the original.
    gains[m] = mode == PitchFilterMode::kPost ? -kPitchPostEnhancement * gains_in[m] : gains_in[m];
  }
  if (mode == PitchFilterMode::kPreGains) {
    for (int j = 0; j < kPitchSubframes; ++j) {
      memset(out_dg[j], 0, sizeof(out_dg[j]));
    }
  }

  double old_lag = state->oldlag;
  double old_gain = state->oldgain;
  // Interpolating across a large lag jump would sweep through unrelated
  // lags; start at the new values instead.
  if (lags[0] > kPitchLagUpStep * old_lag || lags[0] < kPitchLagDownStep * old_lag) {
    old_lag = lags[0];
    old_gain = gains[0];
    if (mode == PitchFilterMode::kPreGains) {
      run.gain_mult[0] = 1.0;
    }
  }

  for (int m = 0; m < kPitchSubframes; ++m) {
    run.sub_frame = m;
    const double lag_delta = (lags[m] - old_lag) / kPitchStepsPerSubframe;
    const double gain_delta = (gains[m] - old_gain) / kPitchStepsPerSubframe;
    run.lag = old_lag;
    run.gain = old_gain;
    old_lag = lags[m];
    old_gain = gains[m];
    for (int step = 0; step < kPitchStepsPerSubframe; ++step) {
      run.gain += gain_delta;
      run.lag += lag_delta;
      PitchFilterUpdate(&run);
      PitchFilterSegment(in, &run, out, kPitchStepSamples, out_dg);
    }
  }

  if (mode != PitchFilterMode::kPreGains) {
    memcpy(state->ubuf, run.buffer + kPitchFrameSamples, sizeof(state->ubuf));
    memcpy(state->ystate, run.damper, sizeof(state->ystate));
    state->oldlag = old_lag;
    state->oldgain = old_gain;
  }
  if (mode == PitchFilterMode::kPreGains || mode == PitchFilterMode::kPreLookahead) {
    // The look-ahead continues with the last sub-frame's settings; the state
    // stays at the frame end, where the next frame starts.
    run.sub_frame = kPitchSubframes - 1;
    PitchFilterSegment(in, &run, out, kPitchLookahead, out_dg);
  }
}

}  // namespace

void InitPitchFilterState(PitchFilterState* state) {
  memset(state, 0, sizeof(*state));
  state->oldlag = 50.0;
  state->oldgain = 0.0;
}

void PitchFilterPre(const double* in, double* out, PitchFilterState* state, const double* lags,
                    const double* gains) {
  PitchFilterFrame(in, out, state, lags, gains, PitchFilterMode::kPre, nullptr);
}

void PitchFilterPreLookahead(const double* in, double* out, PitchFilterState* state,
                             const double* lags, const double* gains) {
  PitchFilterFrame(in, out, state, lags, gains, PitchFilterMode::kPreLookahead, nullptr);
}

void PitchFilterPreGains(const double* in, double* out, double out_dg[4][264],
                         PitchFilterState* state, const double* lags, const double* gains) {
  PitchFilterFrame(in, out, state, lags, gains, PitchFilterMode::kPreGains, out_dg);
}

void PitchFilterPost(const double* in, double* out, PitchFilterState* state, const double* lags,
                     const double* gains) {
  PitchFilterFrame(in, out, state, lags, gains, PitchFilterMode::kPost, nullptr);
}

}  // namespace vrtc
