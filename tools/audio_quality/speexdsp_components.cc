/*
 * Wraps speexdsp's preprocessor and echo canceller as QualityComponent objects that are driven one
 * 10 ms frame at a time: each call gets the far-end frame and rewrites the microphone frame in
 * place. The three factory functions pick the configuration: denoise only, AGC only, or echo
 * cancellation followed by a preprocessor linked to the echo state with denoise on. Each object
 * owns its speexdsp states and destroys them in its destructor.
 */
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tools/audio_quality/quality_component.h"

namespace audio_quality {
namespace {

class SpeexPreprocessor : public QualityComponent {
 public:
  SpeexPreprocessor(int rate, bool denoise, bool agc, const std::string& name)
      : name_(name), state_(speex_preprocess_state_init(rate / 100, rate)) {
    int on = denoise ? 1 : 0;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    on = agc ? 1 : 0;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &on);
  }
  ~SpeexPreprocessor() override { speex_preprocess_state_destroy(state_); }
  std::string name() const override { return name_; }
  // The far-end frame is ignored; the preprocessor runs in place on the microphone frame.
  void Process(const int16_t*, int16_t* mic) override { speex_preprocess_run(state_, mic); }

 private:
  const std::string name_;
  SpeexPreprocessState* state_;
};

class SpeexEchoCanceller : public QualityComponent {
 public:
  SpeexEchoCanceller(int rate, int tail_ms)
      : frame_(rate / 100),
        tail_ms_(tail_ms),
        echo_(speex_echo_state_init(frame_, rate * tail_ms / 1000)),
        preprocess_(speex_preprocess_state_init(frame_, rate)),
        out_(new int16_t[frame_]) {
    int r = rate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    // Linking the echo state lets the preprocessor suppress residual echo left by the canceller.
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
    int on = 1;
    speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  }
  ~SpeexEchoCanceller() override {
    // The preprocessor is destroyed first because it holds the echo state.
    speex_preprocess_state_destroy(preprocess_);
    speex_echo_state_destroy(echo_);
  }
  std::string name() const override {
    return "speexdsp echo canceller, " + std::to_string(tail_ms_) +
           " ms tail, + preprocessor (echo state, denoise)";
  }
  void Process(const int16_t* far, int16_t* mic) override {
    // The canceller writes to a separate buffer; the preprocessor then works on that buffer in
    // place, and the result is copied back over the microphone frame.
    speex_echo_cancellation(echo_, mic, far, out_.get());
    speex_preprocess_run(preprocess_, out_.get());
    std::copy(out_.get(), out_.get() + frame_, mic);
  }

 private:
  const int frame_;
  const int tail_ms_;
  SpeexEchoState* echo_;
  SpeexPreprocessState* preprocess_;
  std::unique_ptr<int16_t[]> out_;
};

}  // namespace

std::unique_ptr<QualityComponent> MakeSpeexEchoCanceller(int rate, int tail_ms) {
  return std::unique_ptr<QualityComponent>(new SpeexEchoCanceller(rate, tail_ms));
}

std::unique_ptr<QualityComponent> MakeSpeexDenoise(int rate) {
  return std::unique_ptr<QualityComponent>(
      new SpeexPreprocessor(rate, true, false, "speexdsp preprocessor, denoise"));
}

std::unique_ptr<QualityComponent> MakeSpeexAgc(int rate) {
  return std::unique_ptr<QualityComponent>(
      new SpeexPreprocessor(rate, false, true, "speexdsp preprocessor, AGC (default level)"));
}

}  // namespace audio_quality
