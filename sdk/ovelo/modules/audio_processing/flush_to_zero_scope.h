// vrtc::ovelo::FlushToZeroScope: while alive, the calling thread's
// floating-point unit flushes denormal results to zero.
//
// The processing submodules keep filter and estimator states that decay
// towards zero; once they turn denormal, every operation on them can cost a
// hundred times more. The processing module opens a scope around each call:
//
//   {
//     vrtc::ovelo::FlushToZeroScope flush_to_zero;
//     ProcessCaptureFrame();
//   }   // the caller's control register is back
//
// Scopes nest: only the outermost one changes the register and restores it.
// The register is per thread, so a scope affects its own thread only. On
// x86_64 the guard sets MXCSR's flush-to-zero bit (15), leaving
// denormals-are-zero (bit 6) as it was; on arm64 FPCR's bit 24.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_FLUSH_TO_ZERO_SCOPE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_FLUSH_TO_ZERO_SCOPE_H_

#include <cstdint>

namespace vrtc {
namespace ovelo {

class FlushToZeroScope {
 public:
  // The bit of the control register that turns flushing on.
  static const uint32_t kFlushToZeroBit;

  FlushToZeroScope();
  ~FlushToZeroScope();
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

  // The calling thread's control register, for tests and diagnostics.
  static uint32_t ReadControlRegister();
  static void WriteControlRegister(uint32_t value);

 private:
  uint32_t saved_control_;
  bool restore_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_FLUSH_TO_ZERO_SCOPE_H_
