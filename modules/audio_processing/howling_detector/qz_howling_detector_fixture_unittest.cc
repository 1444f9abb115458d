// The howling detector on sound made outside the project: a loudspeaker to
// microphone feedback loop simulated in numpy, talkers from the audio
// fixture kit (espeak-ng and sox), and music-like notes.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "common_audio/wav_file.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Writes, in the folder given as the first line of the input:
//  feedback.wav  the talkers at the microphone; from 2 s on, the loudspeaker
//                plays the microphone back through a 12 ms delay and a
//                resonance at 1.5 kHz (gain 2, so 1.8 round the loop with
//                the loudspeaker's 0.9), the loudspeaker saturating (tanh)
//                as the howl grows;
//  speech.wav    60 s of the talkers, clean and in pink noise at 15 dB SNR,
//                at three levels;
//  music.wav     60 s of chords of harmonic notes (plucked: 5 ms attack,
//                exponential decay, slight vibrato), four chords a second.
constexpr char kFixtureScript[] = R"py(
import os, sys, wave
import numpy as np
folder = open(sys.argv[1]).read().strip()
RATE = 16000

def read(name):
    with wave.open(os.path.join(folder, name), "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768

def write(name, x):
    with wave.open(os.path.join(folder, name), "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(RATE)
        w.writeframes(np.clip(np.rint(x * 32767), -32768, 32767).astype("<i2").tobytes())

talkers = read("talkers_16000.wav")
noisy = read("talkers_16000_pink_snr15.wav")

# Feedback: y = resonator(loudspeaker delayed), loudspeaker = tanh(mic).
source = np.concatenate([talkers, talkers])[:6 * RATE] * 0.5
f0, r = 1500.0, 0.98
w0 = 2 * np.pi * f0 / RATE
a1, a2 = -2 * r * np.cos(w0), r * r
peak_gain = 2.0
b0 = peak_gain * (1 - r) * np.sqrt(1 - 2 * r * np.cos(2 * w0) + r * r)
delay = int(0.012 * RATE)
mic = np.zeros(len(source)); speaker = np.zeros(len(source)); path = np.zeros(len(source))
start = 2 * RATE
for n in range(len(source)):
    feedback = 0.0
    if n >= start:
        s = speaker[n - delay]
        feedback = b0 * s - a1 * path[n - 1] - a2 * path[n - 2]
    path[n] = feedback
    mic[n] = source[n] + feedback
    speaker[n] = 0.9 * np.tanh(mic[n])
write("feedback.wav", mic)

pieces = []
while sum(len(p) for p in pieces) < 60 * RATE:
    for level in (1.0, 0.3, 0.05):
        pieces.append(talkers * level)
        pieces.append(noisy * level)
write("speech.wav", np.concatenate(pieces)[:60 * RATE])

rng = np.random.default_rng(11)
music = np.zeros(60 * RATE + RATE)
hop = RATE // 4
t = np.arange(RATE) / RATE
for k in range(60 * 4):
    for _ in range(3):
        f = 110.0 * 2 ** (rng.integers(0, 36) / 12.0)
        vibrato = 1 + 0.004 * np.sin(2 * np.pi * 5.5 * t)
        phase = 2 * np.pi * f * np.cumsum(vibrato) / RATE
        note = sum(np.sin(h * phase) / h for h in range(1, 9) if h * f < RATE / 2)
        envelope = np.minimum(t / 0.005, 1) * np.exp(-t / 0.35)
        music[k * hop:k * hop + RATE] += 0.08 * note * envelope
write("music.wav", music[:60 * RATE])
print("ok")
)py";

class HowlingFixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new test::SpokenFixtureKit("howling_fixtures");
    kit_->RunPython(kFixtureScript);
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }

  void SetUp() override {
    if (!kit_->missing_tool().empty()) TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }

  // The chunk numbers (10 ms each) that reported howling.
  static std::vector<int> Reports(const std::string& name) {
    WavReader reader(kit_->Path(name));
    EXPECT_EQ(reader.sample_rate(), 16000);
    AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
    int64_t now_ns = 0;
    QZHowlingDetector detector(16000, 1, [&now_ns] { return now_ns; });
    detector.Enable(true);
    std::vector<int> reports;
    std::vector<int16_t> chunk(160);
    AudioFrame frame;
    for (int c = 0; reader.ReadSamples(160, chunk.data()) == 160; ++c) {
      frame.UpdateFrame(0, chunk.data(), 160, 16000, AudioFrame::kNormalSpeech,
                        AudioFrame::kVadActive, 1);
      buffer.CopyFromFrame(frame);
      if (detector.Process(buffer))
        reports.push_back(c);
      now_ns += 10000000;
    }
    return reports;
  }

  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* HowlingFixtureTest::kit_ = nullptr;

std::string Joined(const std::vector<int>& v) {
  std::ostringstream s;
  for (int x : v)
    s << x << " ";
  return s.str();
}

TEST_F(HowlingFixtureTest, FeedbackLoopIsReportedWithinHalfASecond) {
  const std::vector<int> reports = Reports("feedback.wav");
  ASSERT_FALSE(reports.empty());
  // The loop closes at 2 s (chunk 200).
  EXPECT_GE(reports.front(), 200) << Joined(reports);
  EXPECT_LE(reports.front(), 250) << Joined(reports);
}

TEST_F(HowlingFixtureTest, SpeechAndMusicAreNotHowling) {
  for (const char* name : {"speech.wav", "music.wav"})
    EXPECT_TRUE(Reports(name).empty()) << name << ": " << Joined(Reports(name));
}

}  // namespace
}  // namespace vrtc
