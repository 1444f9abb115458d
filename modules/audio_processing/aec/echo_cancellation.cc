/*
 * Wraps the block-based echo canceller core with device-delay and clock-skew handling.
 * VrtcAec_BufferFarend optionally resamples each far-end frame, adds its length to the core's
 * system delay and feeds the core 64-sample blocks through a pre-buffer. VrtcAec_Process validates
 * the call, updates the skew estimate in normal mode, and hands the frame to the normal or
 * extended path. Each path first passes the near end through while it sizes the far-end buffer,
 * then smooths the reported delay in FilterDelay before calling VrtcAec_ProcessFrames. Calls must
 * follow Create, then Init, and only then BufferFarend and Process. Every entry point checks
 * initFlag.
 */
#include "modules/audio_processing/aec/echo_cancellation.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

namespace vrtc {
namespace {

// 128 samples to pair each new far-end block with the previous one, plus
// 320 for the largest resampled frame.
constexpr size_t kFarendPreBufferSize = kAecPartLen2 + 320;
// Reports at or above 500 ms are not trusted. The extended path lifts reports below 20 ms to 20
// and replaces untrusted ones with 50. The start buffer is capped at 62 blocks.
constexpr int kMaxTrustedDelayMs = 500;
constexpr int kExtendedMinDelayMs = 20;
constexpr int kExtendedFallbackDelayMs = 50;
constexpr int kMaxBufSizeStart = 62;

// Delays here are in split-rate samples, 8 per ms per rate_factor. upper_diff and lower_diff bound
// how far the smoothed delay may stray from knownDelay, known_delay_margin is subtracted when
// knownDelay is moved, and underrun_blocks is passed to the core on a far-end shortfall.
struct DelayFilterConstants {
  int upper_diff;
  int lower_diff;
  int known_delay_margin;
  int underrun_blocks;
};
constexpr DelayFilterConstants kNormalDelayFilter = {224, 96, 160, 1};
constexpr DelayFilterConstants kExtendedDelayFilter = {384, 128, 256, 2};

void CopyBands(const float* const* in,
               size_t num_bands,
               size_t num_samples,
               float* const* out) {
  for (size_t band = 0; band < num_bands; ++band) {
    // Skipped for in-place calls, since memcpy onto the same buffer is undefined.
    if (in[band] != out[band])
      memcpy(out[band], in[band], sizeof(float) * num_samples);
  }
}

void FilterDelay(Aec* self, const DelayFilterConstants& c, bool extended) {
  // Reported delay in samples minus the far end already buffered, plus one frame. Example: 50 ms
  // at rate_factor 2 is 800 samples before the subtraction.
  int current_delay = self->msInSndCardBuf * 8 * self->rate_factor -
                      VrtcAec_system_delay(self->aec) +
                      kAecFrameLen * self->rate_factor;
  if (self->skewMode == 1 && self->resample == 1)
    current_delay -= kAecResamplingDelay;
  // Too little far end buffered for the reported delay: rewind.
  if (current_delay < kAecPartLen) {
    // The core's return value is counted in blocks of kAecPartLen and folded back into the delay.
    current_delay += kAecPartLen * VrtcAec_AdjustFarendBufferSizeAndSystemDelay(
                                       self->aec, c.underrun_blocks);
  }
  if (extended) {
    // filtDelay -1 marks the first frame, which takes half the measurement. Later frames use slow
    // 0.95/0.05 smoothing.
    if (self->filtDelay == -1) {
      self->filtDelay = static_cast<int16_t>(std::max(0.f, 0.5f * current_delay));
    } else {
      self->filtDelay = static_cast<int16_t>(
          std::max(0.f, 0.95f * self->filtDelay + 0.05f * current_delay));
    }
  } else {
    // The normal path smooths faster, at 0.8/0.2, treats the initial -1 as 0 and truncates to
    // int16 before clamping at 0.
    self->filtDelay = static_cast<int16_t>(std::max(
        0.f, static_cast<float>(static_cast<int16_t>(
                 0.8f * std::max<int>(self->filtDelay, 0) +
                 0.2f * current_delay))));
  }

  const int diff = self->filtDelay - self->knownDelay;
  // Counts consecutive frames outside the band. A swing straight from one side to the other
  // restarts the count, and a frame inside the band clears it. Lows count only while knownDelay is
  // positive.
  if (diff > c.upper_diff) {
    self->timeForDelayChange =
        self->lastDelayDiff < c.lower_diff ? 0 : self->timeForDelayChange + 1;
  } else if (diff < c.lower_diff && self->knownDelay > 0) {
    self->timeForDelayChange =
        self->lastDelayDiff > c.upper_diff ? 0 : self->timeForDelayChange + 1;
  } else {
    self->timeForDelayChange = 0;
  }
  self->lastDelayDiff = static_cast<int16_t>(diff);
  // Only a lasting disagreement moves the delay the core is told.
  if (self->timeForDelayChange > 25)
    self->knownDelay = std::max(self->filtDelay - c.known_delay_margin, 0);
}

void ProcessNormal(Aec* self,
                   const float* const* nearend,
                   size_t num_bands,
                   float* const* out,
                   size_t num_samples,
                   int16_t delay_ms) {
  // Clamped to 500 and raised by 10, e.g. 600 gives 510 and 0 gives 10.
  self->msInSndCardBuf =
      static_cast<int16_t>(std::min<int>(delay_ms, kMaxTrustedDelayMs) + 10);

  const int n_blocks_10ms =
      static_cast<int>(num_samples) / (kAecFrameLen * self->rate_factor);
  if (self->startup_phase) {
    CopyBands(nearend, num_bands, num_samples, out);
    // Wait until the reported delay is stable, then fill the far end to
    // three quarters of it.
    if (self->checkBuffSize) {
      self->checkBufSizeCtr++;
      if (self->counter == 0) {
        self->firstVal = self->msInSndCardBuf;
        self->sum = 0;
      }
      // A report is stable within max(20 %, 8 ms) of the first value. A miss resets counter, so
      // the next frame takes a new firstVal.
      if (abs(self->firstVal - self->msInSndCardBuf) <
          std::max(0.2 * self->msInSndCardBuf, 8.0)) {
        self->sum += self->msInSndCardBuf;
        self->counter++;
      } else {
        self->counter = 0;
      }
      // Targets three quarters of the mean delay, in blocks. Example: six stable frames of 100 ms
      // at rate_factor 2 give 3*600*2*8/(4*6*64) = 18 blocks.
      if (self->counter * n_blocks_10ms >= 6) {
        self->bufSizeStart =
            std::min(3 * self->sum * self->rate_factor * 8 /
                         (4 * self->counter * kAecPartLen),
                     kMaxBufSizeStart);
        self->checkBuffSize = 0;
      }
      // Timeout after 50 frames without a stable run. The current report is used instead, e.g. 100
      // ms at rate_factor 2 gives 15 blocks.
      if (self->checkBufSizeCtr * n_blocks_10ms > 50) {
        self->bufSizeStart =
            std::min(self->msInSndCardBuf * self->rate_factor * 3 / 40,
                     kMaxBufSizeStart);
        self->checkBuffSize = 0;
      }
    }
    if (!self->checkBuffSize) {
      // Startup ends only once the buffered blocks reach bufSizeStart, and any surplus is dropped.
      // A shortfall keeps the pass-through going.
      const int overhead =
          VrtcAec_system_delay(self->aec) / kAecPartLen - self->bufSizeStart;
      if (overhead == 0) {
        self->startup_phase = 0;
      } else if (overhead > 0) {
        VrtcAec_AdjustFarendBufferSizeAndSystemDelay(self->aec, overhead);
        self->startup_phase = 0;
      }
    }
    return;
  }
  // FilterDelay runs first, so the core gets this frame's knownDelay.
  FilterDelay(self, kNormalDelayFilter, false);
  VrtcAec_ProcessFrames(self->aec, nearend, num_bands, num_samples,
                        self->knownDelay, out);
}

void ProcessExtended(Aec* self,
                     const float* const* nearend,
                     size_t num_bands,
                     float* const* out,
                     size_t num_samples,
                     int16_t delay_ms) {
  // Examples: -1 (passed in as 0) or 10 give 20, 500 or 600 give 50, and 499 stays 499.
  int reported = std::max<int>(delay_ms, kExtendedMinDelayMs);
  if (reported >= kMaxTrustedDelayMs)
    reported = kExtendedFallbackDelayMs;
  self->msInSndCardBuf = static_cast<int16_t>(reported);

  // Without any far end there is nothing to cancel, so the near end passes through unchanged.
  if (!self->farend_started) {
    CopyBands(nearend, num_bands, num_samples, out);
    return;
  }
  if (self->startup_phase) {
    // One-time trim of the far-end buffer toward max(report, 50 ms) in samples. The block count
    // truncates toward zero and can be negative. Example: system delay 1000 against a target of
    // 800 gives 3.
    const int target_delay = std::max<int>(self->msInSndCardBuf,
                                           kExtendedFallbackDelayMs) *
                             self->rate_factor * 8;
    const int overshoot =
        (VrtcAec_system_delay(self->aec) - target_delay) / kAecPartLen;
    VrtcAec_AdjustFarendBufferSizeAndSystemDelay(self->aec, overshoot);
    self->startup_phase = 0;
  }
  FilterDelay(self, kExtendedDelayFilter, true);
  VrtcAec_ProcessFrames(self->aec, nearend, num_bands, num_samples,
                        std::max(self->knownDelay, 0), out);
}

}  // namespace

Aec* VrtcAec_Create() {
  // The value-initialised instance starts with zeroed fields. initFlag 0 makes every call before
  // VrtcAec_Init return AEC_UNINITIALIZED_ERROR.
  auto* self = new (std::nothrow) Aec();
  if (!self)
    return nullptr;
  self->aec = VrtcAec_CreateAec();
  self->resampler = VrtcAec_CreateResampler();
  self->far_pre_buf = VrtcRingBuffer_Create(kFarendPreBufferSize, sizeof(float));
  // A partial set of allocations is released through VrtcAec_Free.
  if (!self->aec || !self->resampler || !self->far_pre_buf) {
    VrtcAec_Free(self);
    return nullptr;
  }
  self->initFlag = 0;
  return self;
}

void VrtcAec_Free(Aec* aec_inst) {
  if (!aec_inst)
    return;
  VrtcRingBuffer_Free(aec_inst->far_pre_buf);
  VrtcAec_FreeAec(aec_inst->aec);
  VrtcAec_FreeResampler(aec_inst->resampler);
  delete aec_inst;
}

int32_t VrtcAec_Init(Aec* self, int32_t sampFreq, int32_t scSampFreq) {
  if (sampFreq != 8000 && sampFreq != 16000 && sampFreq != 32000 &&
      sampFreq != 48000) {
    return AEC_BAD_PARAMETER_ERROR;
  }
  if (scSampFreq < 1 || scSampFreq > 96000)
    return AEC_BAD_PARAMETER_ERROR;
  self->sampFreq = sampFreq;
  self->scSampFreq = scSampFreq;

  if (VrtcAec_InitAec(self->aec, sampFreq) == -1 ||
      VrtcAec_InitResampler(self->resampler, scSampFreq) == -1) {
    return AEC_UNSPECIFIED_ERROR;
  }

  VrtcRingBuffer_Init(self->far_pre_buf);
  // The first 128-sample read then pairs 64 zeros with the first far-end
  // block.
  VrtcRingBuffer_MoveReadPtr(self->far_pre_buf, -kAecPartLen);

  // Set before the VrtcAec_set_config call below, which refuses an uninitialised instance.
  self->initFlag = kAecInitCheck;
  // 32 and 48 kHz are processed as 16 kHz bands, so rate_factor is 1 or 2. sampFactor is device
  // samples per split sample, e.g. 48000/16000 = 3.
  self->splitSampFreq =
      (sampFreq == 32000 || sampFreq == 48000) ? 16000 : sampFreq;
  self->rate_factor = self->splitSampFreq / 8000;
  self->sampFactor = static_cast<float>(scSampFreq) / self->splitSampFreq;

  AecCore* core = self->aec;
  // A startup phase is needed when the extended filter is on or delay-agnostic mode is off.
  self->startup_phase =
      (VrtcAec_extended_filter_enabled(core) || !core->delay_agnostic_enabled)
          ? 1
          : 0;
  self->bufSizeStart = 0;
  self->knownDelay = 0;
  self->counter = 0;
  self->sum = 0;
  self->firstVal = 0;
  self->checkBufSizeCtr = 0;
  self->msInSndCardBuf = 0;
  self->checkBuffSize = 1;
  self->filtDelay = -1;
  self->timeForDelayChange = 0;
  self->lastDelayDiff = 0;
  self->farend_started = 0;
  self->skewFrCtr = 0;
  self->resample = 0;
  self->skew = 0;

  AecConfig config;
  config.nlpMode = kAecNlpModerate;
  config.skewMode = 0;
  config.metricsMode = 0;
  config.delay_logging = 0;
  if (VrtcAec_set_config(self, config) != 0)
    return AEC_UNSPECIFIED_ERROR;
  return 0;
}

// skewMode is stored before the other fields are checked, so a config refused later still changes
// it.
int VrtcAec_set_config(Aec* self, AecConfig config) {
  if (self->initFlag != kAecInitCheck)
    return AEC_UNINITIALIZED_ERROR;
  if (config.skewMode != 0 && config.skewMode != 1)
    return AEC_BAD_PARAMETER_ERROR;
  self->skewMode = config.skewMode;
  if (config.nlpMode < kAecNlpConservative ||
      config.nlpMode > kAecNlpAggressive) {
    return AEC_BAD_PARAMETER_ERROR;
  }
  if (config.metricsMode != 0 && config.metricsMode != 1)
    return AEC_BAD_PARAMETER_ERROR;
  if (config.delay_logging != 0 && config.delay_logging != 1)
    return AEC_BAD_PARAMETER_ERROR;
  AecCore* core = self->aec;
  core->nlp_mode = config.nlpMode;
  core->metricsMode = config.metricsMode;
  // The delay-agnostic correction reads the delay estimator.
  core->delay_logging_enabled =
      (config.delay_logging || core->delay_agnostic_enabled) ? 1 : 0;
  return 0;
}

int32_t VrtcAec_BufferFarend(Aec* self,
                             const float* farend,
                             size_t nrOfSamples) {
  if (!farend)
    return AEC_NULL_POINTER_ERROR;
  if (self->initFlag != kAecInitCheck)
    return AEC_UNINITIALIZED_ERROR;
  if (nrOfSamples != 80 && nrOfSamples != 160)
    return AEC_BAD_PARAMETER_ERROR;

  // Sized for the resampler's largest output of 2 * 160 + 2.
  float resampled[2 * 160 + 2];
  const float* samples = farend;
  size_t count = nrOfSamples;
  if (self->skewMode == 1 && self->resample == 1) {
    VrtcAec_ResampleLinear(self->resampler, farend, nrOfSamples, self->skew,
                           resampled, &count);
    samples = resampled;
  }

  self->farend_started = 1;
  // The system delay grows by the resampled count, not by nrOfSamples.
  VrtcAec_SetSystemDelay(self->aec, VrtcAec_system_delay(self->aec) +
                                        static_cast<int>(count));
  VrtcRingBuffer_Write(self->far_pre_buf, samples, count);

  // Each 128-sample read hands its newer half to the core. Stepping back 64 makes every 64 new
  // samples yield one block.
  while (VrtcRingBuffer_AvailableRead(self->far_pre_buf) >=
         static_cast<size_t>(kAecPartLen2)) {
    float copy[kAecPartLen2];
    void* view = nullptr;
    VrtcRingBuffer_Read(self->far_pre_buf, &view, copy, kAecPartLen2);
    const float* block = static_cast<const float*>(view);
    VrtcAec_BufferFarendBlock(self->aec, &block[kAecPartLen]);
    // Keep the second half: it is the first half of the next read.
    VrtcRingBuffer_MoveReadPtr(self->far_pre_buf, -kAecPartLen);
  }
  return 0;
}

int32_t VrtcAec_Process(Aec* self,
                        const float* const* nearend,
                        size_t num_bands,
                        float* const* out,
                        size_t num_samples,
                        int16_t reported_delay_ms,
                        int32_t skew) {
  if (!out || !nearend)
    return AEC_NULL_POINTER_ERROR;
  if (self->initFlag != kAecInitCheck)
    return AEC_UNINITIALIZED_ERROR;
  if (num_samples != 80 && num_samples != 160)
    return AEC_BAD_PARAMETER_ERROR;
  // The core holds at most kAecMaxBands bands; more would run past its
  // buffers.
  if (num_bands < 1 || num_bands != self->aec->num_bands)
    return AEC_BAD_PARAMETER_ERROR;

  int32_t retVal = 0;
  // A negative report is processed as 0, while the warning below still sees the raw value.
  const int16_t delay_ms =
      reported_delay_ms < 0 ? 0 : reported_delay_ms;
  // The extended path ignores skew and returns a warning for reports outside 0..500, yet still
  // processes the frame.
  if (VrtcAec_extended_filter_enabled(self->aec)) {
    if (reported_delay_ms < 0 || reported_delay_ms > kMaxTrustedDelayMs)
      retVal = AEC_BAD_PARAMETER_WARNING;
    ProcessExtended(self, nearend, num_bands, out, num_samples, delay_ms);
    return retVal;
  }

  if (self->skewMode == 1) {
    // The first 25 frames are skipped before skew values are collected.
    if (self->skewFrCtr < 25) {
      self->skewFrCtr++;
    } else {
      if (VrtcAec_GetSkew(self->resampler, skew, &self->skew) == -1) {
        self->skew = 0;
        retVal = AEC_BAD_PARAMETER_WARNING;
      }
      // Converts skew per frame into a relative rate. Example: 4.8 with sampFactor 3 and 160
      // samples gives 0.01.
      self->skew /= self->sampFactor * num_samples;
      // Skews under 1e-3 in magnitude turn resampling off. The value is then clamped to the
      // resampler's range of [-0.5, 1].
      self->resample =
          (self->skew < 1.0e-3f && self->skew > -1.0e-3f) ? 0 : 1;
      self->skew = std::min(std::max(self->skew, -0.5f), 1.0f);
    }
  }
  ProcessNormal(self, nearend, num_bands, out, num_samples, delay_ms);
  return retVal;
}

AecCore* VrtcAec_aec_core(Aec* aec_inst) {
  return aec_inst ? aec_inst->aec : nullptr;
}

}  // namespace vrtc
