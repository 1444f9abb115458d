/*
 * Simulates an audio device for tests: a 10 ms tick pulls one frame of playout from the
 * AudioDeviceBuffer into a Renderer, then pulls one frame from a Capturer and delivers it to the
 * buffer. Ticks run by hand through Tick() or from a thread; both paths go through ProcessTick
 * under tick_mutex_, which StopPlayout and StopRecording also take. The module owns its clock when
 * none is passed in. EchoPathCapturer receives every rendered frame and returns it later, delayed
 * and filtered, as part of the captured signal.
 */
#include "test/audio/test_audio_device.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "api/task_queue/default_task_queue_factory.h"
#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace test {
namespace {

// Clamps a mixed sum to the int16 range, so 40000 becomes 32767 rather than wrapping to a negative
// value.
int16_t Saturate(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, value)));
}

// Writes the low `bytes` bytes least significant first, as WAV requires; 16 written in 4 bytes
// gives 10 00 00 00.
void PutLe(FILE* file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) fputc(static_cast<int>((value >> (8 * i)) & 0xff), file);
}

// The next `count` samples of `reader`, zeros past its end.
void ReadOrSilence(vrtc::WavReader* reader, int16_t* out, size_t count) {
  // A null reader reads nothing, so the whole span is zero-filled.
  const size_t got = reader ? reader->ReadSamples(count, out) : 0;
  std::fill(out + got, out + count, 0);
}

}  // namespace

WavRenderer::WavRenderer(const std::string& path, int sample_rate, size_t channels)
    : file_(fopen(path.c_str(), "wb")), sample_rate_(sample_rate), channels_(channels) {
  RTC_CHECK(file_) << path;
  // Writes a header with zero lengths as a placeholder so samples start at the correct offset; the
  // destructor rewrites it.
  WriteHeader();
}

WavRenderer::~WavRenderer() {
  // Rewinds and rewrites the header, because the RIFF and data lengths are only known once
  // rendering has finished.
  fseek(file_, 0, SEEK_SET);
  WriteHeader();
  fclose(file_);
}

void WavRenderer::WriteHeader() {
  // Two bytes per 16-bit sample; the RIFF size adds the 36 header bytes that follow the RIFF size
  // field.
  const uint32_t data_bytes = static_cast<uint32_t>(samples_written_ * 2);
  fwrite("RIFF", 1, 4, file_);
  PutLe(file_, 36 + data_bytes, 4);
  fwrite("WAVEfmt ", 1, 8, file_);
  PutLe(file_, 16, 4);
  PutLe(file_, 1, 2);  // PCM
  PutLe(file_, static_cast<uint32_t>(channels_), 2);
  PutLe(file_, static_cast<uint32_t>(sample_rate_), 4);
  PutLe(file_, static_cast<uint32_t>(sample_rate_ * channels_ * 2), 4);
  PutLe(file_, static_cast<uint32_t>(channels_ * 2), 2);
  PutLe(file_, 16, 2);
  fwrite("data", 1, 4, file_);
  PutLe(file_, data_bytes, 4);
}

void WavRenderer::Render(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) PutLe(file_, static_cast<uint16_t>(samples[i]), 2);
  samples_written_ += count;
}

WavCapturer::WavCapturer(const std::string& path, bool loop)
    : path_(path), loop_(loop), reader_(new vrtc::WavReader(path)) {}

bool WavCapturer::Capture(int16_t* samples, size_t count) {
  size_t got = reader_->ReadSamples(count, samples);
  // Reopens the file once to fill the rest of the frame; a frame longer than the whole file still
  // ends up partly zero-filled. An empty file is never reopened, which avoids spinning on it.
  if (got < count && loop_ && reader_->num_samples() > 0) {
    reader_.reset(new vrtc::WavReader(path_));
    got += reader_->ReadSamples(count - got, samples + got);
  }
  // False only when no samples at all are read; in ProcessTick that ends capture for good.
  if (got == 0) return false;
  std::fill(samples + got, samples + count, 0);
  return true;
}

EchoPathCapturer::EchoPathCapturer(int sample_rate, size_t delay_frames,
                                   std::vector<int16_t> impulse_response_q14)
    : sample_rate_(sample_rate),
      impulse_response_(std::move(impulse_response_q14)),
      pending_(delay_frames * static_cast<size_t>(sample_rate / 100), 0),
      history_(impulse_response_.size(), 0) {}

void EchoPathCapturer::SetNearEnd(const std::string& wav_path) {
  near_end_.reset(new vrtc::WavReader(wav_path));
}

void EchoPathCapturer::SetNoise(const std::string& wav_path) {
  noise_.reset(new vrtc::WavReader(wav_path));
}

void EchoPathCapturer::OnRendered(const int16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.insert(pending_.end(), samples, samples + count);
}

bool EchoPathCapturer::Capture(int16_t* samples, size_t count) {
  // The files are read before taking mutex_, so OnRendered is only blocked while the echo is being
  // mixed.
  std::vector<int16_t> near(count), noise(count);
  ReadOrSilence(near_end_.get(), near.data(), count);
  ReadOrSilence(noise_.get(), noise.data(), count);
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t n = 0; n < count; ++n) {
    // The loudspeaker's next sample (silence while playout lags).
    int16_t heard = 0;
    if (!pending_.empty()) {
      heard = pending_.front();
      pending_.pop_front();
    }
    if (!history_.empty()) {
      // Shifts history left by one and stores the newest sample last, so index size-1-k holds the
      // sample heard k samples ago.
      std::rotate(history_.begin(), history_.begin() + 1, history_.end());
      history_.back() = heard;
    }
    int64_t echo_q14 = 0;
    for (size_t k = 0; k < impulse_response_.size(); ++k) {
      echo_q14 += static_cast<int64_t>(impulse_response_[k]) * history_[history_.size() - 1 - k];
    }
    // Drops the Q14 scale: tap 8192 (0.5) times a heard sample of 1000 gives 8192000, which
    // shifted right by 14 is 500.
    const int32_t echo = static_cast<int32_t>(echo_q14 >> 14);
    samples[n] = Saturate(echo + near[n] + noise[n]);
  }
  // Always returns true, so an echo-path capture never sets capture_done_.
  return true;
}

rtc::scoped_refptr<TestAudioDeviceModule> TestAudioDeviceModule::Create(
    std::unique_ptr<Capturer> capturer, std::unique_ptr<Renderer> renderer,
    rtc::ManualMonotonicClock* clock) {
  return new rtc::RefCountedObject<TestAudioDeviceModule>(std::move(capturer),
                                                          std::move(renderer), clock);
}

TestAudioDeviceModule::TestAudioDeviceModule(std::unique_ptr<Capturer> capturer,
                                             std::unique_ptr<Renderer> renderer,
                                             rtc::ManualMonotonicClock* clock)
    : own_clock_(clock ? nullptr : new rtc::ManualMonotonicClock(0)),
      clock_(clock ? clock : own_clock_.get()),
      task_queue_factory_(vrtc::CreateDefaultTaskQueueFactory()),
      buffer_(new vrtc::AudioDeviceBuffer(task_queue_factory_.get(), clock_)),
      capturer_(std::move(capturer)),
      renderer_(std::move(renderer)) {
  if (capturer_) {
    buffer_->SetRecordingSampleRate(static_cast<uint32_t>(capturer_->sample_rate()));
    buffer_->SetRecordingChannels(capturer_->channels());
    // One 10 ms frame holds rate/100 samples per channel, interleaved; 48000 Hz stereo gives 960
    // samples.
    record_frame_.resize(static_cast<size_t>(capturer_->sample_rate() / 100) *
                         capturer_->channels());
  }
  if (renderer_) {
    buffer_->SetPlayoutSampleRate(static_cast<uint32_t>(renderer_->sample_rate()));
    buffer_->SetPlayoutChannels(renderer_->channels());
    play_frame_.resize(static_cast<size_t>(renderer_->sample_rate() / 100) *
                       renderer_->channels());
  }
}

TestAudioDeviceModule::~TestAudioDeviceModule() {
  // Stops the thread first so that no tick runs against playout or recording while they are being
  // stopped.
  StopThread();
  StopPlayout();
  StopRecording();
}

void TestAudioDeviceModule::Tick(int count) {
  for (int i = 0; i < count; ++i) {
    ProcessTick();
    clock_->AdvanceMs(10);
  }
}

void TestAudioDeviceModule::ThreadLoop(void* module) {
  TestAudioDeviceModule* self = static_cast<TestAudioDeviceModule*>(module);
  // The deadline advances a fixed 10 ms per tick, whatever the actual timing. After a stall,
  // sleep_until returns at once until the thread catches up, so late ticks run back to back.
  auto next = std::chrono::steady_clock::now();
  while (self->thread_running_) {
    const auto lateness =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - next).count();
    // Only this thread writes the maximum, so a plain load and store is enough to track it.
    if (lateness > self->max_thread_lateness_ms_.load()) {
      self->max_thread_lateness_ms_.store(static_cast<int>(lateness));
    }
    self->Tick(1);
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
}

void TestAudioDeviceModule::StartThread() {
  if (thread_running_) return;
  // Set before the thread starts, otherwise ThreadLoop could see false and exit immediately.
  thread_running_ = true;
  thread_.reset(new rtc::PlatformThread(&ThreadLoop, this, "TestAudioDevice"));
  thread_->Start();
}

void TestAudioDeviceModule::StopThread() {
  thread_running_ = false;
  if (thread_) {
    thread_->Stop();
    thread_.reset();
  }
}

void TestAudioDeviceModule::ProcessTick() {
  std::lock_guard<std::mutex> lock(tick_mutex_);
  // Playout runs before capture, so the capturer's OnRendered sees this tick's frame before
  // Capture runs.
  if (playing_ && renderer_) {
    const size_t frames = play_frame_.size() / renderer_->channels();
    if (buffer_->RequestPlayoutData(frames) > 0) {
      buffer_->CopyPlayoutData(play_frame_.data());
    } else {
      // With no playout data, the renderer and the echo path get silence rather than the previous
      // frame.
      std::fill(play_frame_.begin(), play_frame_.end(), 0);
    }
    renderer_->Render(play_frame_.data(), play_frame_.size());
    if (capturer_) capturer_->OnRendered(play_frame_.data(), play_frame_.size());
  }
  if (recording_ && capturer_ && !capture_done_) {
    if (!capturer_->Capture(record_frame_.data(), record_frame_.size())) {
      // Capture stays off for the rest of the module's life, because nothing here clears
      // capture_done_.
      capture_done_ = true;
      return;
    }
    // The buffer counts samples per channel, not interleaved samples.
    buffer_->SetRecordedFrame(record_frame_.data(), record_frame_.size() / capturer_->channels());
    buffer_->SetDelays(0, 0);
    buffer_->DeliverRecordedData();
  }
}

int32_t TestAudioDeviceModule::ActiveAudioLayer(AudioLayer* layer) const {
  *layer = kDummyAudio;
  return 0;
}

int32_t TestAudioDeviceModule::RegisterAudioCallback(vrtc::AudioTransport* transport) {
  return buffer_->RegisterAudioCallback(transport);
}

int32_t TestAudioDeviceModule::Init() {
  initialized_ = true;
  return 0;
}

int32_t TestAudioDeviceModule::Terminate() {
  StopThread();
  StopPlayout();
  StopRecording();
  initialized_ = false;
  return 0;
}

int32_t TestAudioDeviceModule::PlayoutIsAvailable(bool* available) {
  *available = renderer_ != nullptr;
  return 0;
}

int32_t TestAudioDeviceModule::InitPlayout() {
  // Fails when Init has not been called, when there is no renderer, or when playout is already
  // running.
  if (!initialized_ || !renderer_ || playing_) return -1;
  playout_initialized_ = true;
  return 0;
}

int32_t TestAudioDeviceModule::RecordingIsAvailable(bool* available) {
  *available = capturer_ != nullptr;
  return 0;
}

int32_t TestAudioDeviceModule::InitRecording() {
  if (!initialized_ || !capturer_ || recording_) return -1;
  recording_initialized_ = true;
  return 0;
}

int32_t TestAudioDeviceModule::StartPlayout() {
  if (!playout_initialized_) return -1;
  // Calling StartPlayout again while playing succeeds without restarting the buffer.
  if (playing_) return 0;
  buffer_->StartPlayout();
  playing_ = true;
  return 0;
}

int32_t TestAudioDeviceModule::StopPlayout() {
  std::lock_guard<std::mutex> lock(tick_mutex_);
  playing_ = false;
  // Clears the init flag as well, so playout must go through InitPlayout again before StartPlayout
  // can succeed.
  playout_initialized_ = false;
  buffer_->StopPlayout();
  return 0;
}

int32_t TestAudioDeviceModule::StartRecording() {
  if (!recording_initialized_) return -1;
  if (recording_) return 0;
  buffer_->StartRecording();
  recording_ = true;
  return 0;
}

int32_t TestAudioDeviceModule::StopRecording() {
  std::lock_guard<std::mutex> lock(tick_mutex_);
  recording_ = false;
  recording_initialized_ = false;
  buffer_->StopRecording();
  return 0;
}

int32_t TestAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const {
  *available = renderer_ && renderer_->channels() == 2;
  return 0;
}

int32_t TestAudioDeviceModule::SetStereoPlayout(bool enable) {
  // The channel count is fixed by the renderer, so this succeeds only when the request matches it.
  return (renderer_ && (renderer_->channels() == 2) == enable) ? 0 : -1;
}

int32_t TestAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const {
  *available = capturer_ && capturer_->channels() == 2;
  return 0;
}

int32_t TestAudioDeviceModule::SetStereoRecording(bool enable) {
  return (capturer_ && (capturer_->channels() == 2) == enable) ? 0 : -1;
}

int32_t TestAudioDeviceModule::PlayoutDelay(uint16_t* delay_ms) const {
  *delay_ms = 0;
  return 0;
}

}  // namespace test
