/*
 * Plays a WAV file as an AudioMixer source. startPlay opens the reader and accepts only headers
 * that give whole 10 ms blocks of one or two channels. Each GetAudioFrameWithInfo call reads one
 * block into read_frame_, then remixes and resamples it into the mixer's stereo frame at the
 * requested rate. On a short read, playback ends: the call returns silence, and the end callback
 * is run at most once, outside the lock. All state is guarded by mutex_, and callbacks run only
 * after it is released.
 */
#include "audio/wav_file_playing_source.h"

#include <utility>

#include "audio/remix_resample.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The WAV header decides the block: it must be exactly 10 ms and fit a frame.
bool PlayableFormat(int sample_rate_hz, size_t num_channels) {
  // The rate must be a multiple of 100 so that rate / 100 is a whole 10 ms block. For example,
  // 44100 Hz stereo gives 441 samples per channel, or 882 in all, which must fit in one
  // AudioFrame.
  return sample_rate_hz >= 100 && sample_rate_hz % 100 == 0 && num_channels >= 1 &&
         num_channels <= 2 &&
         static_cast<size_t>(sample_rate_hz / 100) * num_channels <= AudioFrame::kMaxDataSizeSamples;
}

}  // namespace

WavFilePlayingSource::WavFilePlayingSource() = default;
WavFilePlayingSource::~WavFilePlayingSource() = default;

int WavFilePlayingSource::PreferredSampleRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sample_rate_hz_;
}

bool WavFilePlayingSource::playing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wav_reader_ != nullptr;
}

void WavFilePlayingSource::startPlay(const std::string& file_name,
                                     std::function<void(int)> on_end) {
  std::function<void(int)> report_failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new reader replaces any file already playing.
    wav_reader_.reset(new WavReader(file_name));
    if (wav_reader_->sample_rate() > 0 &&
        PlayableFormat(wav_reader_->sample_rate(), wav_reader_->num_channels())) {
      RTC_LOG(LS_INFO) << "startPlay" << " wav_reader_ open ok";
      on_end_ = std::move(on_end);
      end_reached_ = false;
      sample_rate_hz_ = wav_reader_->sample_rate();
      num_channels_ = wav_reader_->num_channels();
      // At 48000 Hz this gives 480 samples per channel.
      samples_per_channel_ = static_cast<size_t>(sample_rate_hz_ / 100);
      read_frame_.reset(new AudioFrame());
      // The buffer is sized once to one block, so each read fills its mutable data directly.
      read_frame_->UpdateFrame(0, nullptr, samples_per_channel_, sample_rate_hz_,
                               AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, num_channels_);
      return;
    }
    RTC_LOG(LS_WARNING) << " startPlay open file fail:" << file_name;
    wav_reader_.reset();
    read_frame_.reset();
    // The failure callback is moved out and called with 0 after the lock is released, so it may
    // call back into this source.
    report_failure = std::move(on_end);
  }
  if (report_failure) report_failure(0);
}

void WavFilePlayingSource::stopPlay() {
  std::lock_guard<std::mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "stopPlay" << " stopPlay";
  wav_reader_.reset();
  read_frame_.reset();
  // After a stop, no reader is left, so later frames are silent and no end callback can run.
  on_end_ = nullptr;
}

AudioMixer::Source::AudioFrameInfo WavFilePlayingSource::GetAudioFrameWithInfo(
    int sample_rate_hz, AudioFrame* audio_frame) {
  std::function<void(int)> report_end;
  AudioFrameInfo info = AudioFrameInfo::kMuted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The output is always 10 ms of stereo at the mixer's rate, whatever the file's format; for
    // example, 48000 Hz gives 480 samples per channel.
    const size_t out_samples = static_cast<size_t>(sample_rate_hz / 100);
    audio_frame->sample_rate_hz_ = sample_rate_hz;
    audio_frame->num_channels_ = 2;
    audio_frame->samples_per_channel_ = out_samples;
    // Each call uses exactly one block; once the end has been reached, no more reads happen.
    if (wav_reader_ && read_frame_ && !end_reached_) {
      const size_t wanted = samples_per_channel_ * num_channels_;
      const size_t got = wav_reader_->ReadSamples(wanted, read_frame_->mutable_data());
      // A partial last block is discarded and treated as the end of the file.
      if (got == wanted) {
        // resampler_ is a member, so the resampler is kept across calls.
        voe::RemixAndResample(*read_frame_, &resampler_, audio_frame);
        return AudioFrameInfo::kNormal;
      }
      end_reached_ = true;
      if (!end_reported_) {
        end_reported_ = true;
        // end_reported_ limits the callback to a single run. The callback is copied so that it can
        // run after the lock is released.
        report_end = on_end_;
      }
    }
    // Covers a finished file and the case where nothing is playing: stereo silence with the
    // frame's timestamp kept, and the result stays kMuted.
    audio_frame->UpdateFrame(audio_frame->timestamp_, nullptr, out_samples, sample_rate_hz,
                             AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 2);
  }
  // Outside the lock: the callback may start or stop playing.
  if (report_end) report_end(0);
  return info;
}

}  // namespace vrtc
