// The capture path checked by outside tools: the activity word against a
// Python model of its formula, and the enciphered input dump read back by
// openssl and measured by sox.
#include <dirent.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_transport_impl.h"
#include "gtest/gtest.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Used to turn cycle counts into the phase of the test tones.
constexpr double kPi = 3.14159265358979323846;

// Renders bytes as lowercase hex, two digits per byte with the high nibble first, so {0x1f, 0xa0}
// becomes "1fa0"; openssl takes the key and IV in this form.
std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

TEST(AudioTransportReferenceTest, ActivityWordsMatchThePythonModel) {
  // The model script needs numpy, so the test is skipped rather than failed when python3 cannot
  // import it.
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>/dev/null").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  // Stereo speech-like bursts: segments of random length and level per
  // channel, from digital silence through -60 dBFS to near full scale.
  constexpr int kRate = 16000;
  // At 16 kHz, 160 samples per channel is a 10 ms frame, so 3000 frames give 30 s of interleaved
  // stereo.
  constexpr size_t kChannels = 2, kPerChannel = 160, kFrames = 3000;
  std::mt19937 random(81);
  std::vector<int16_t> signal;
  signal.reserve(kFrames * kPerChannel * kChannels);
  // -200 dB gives an amplitude near 1e-6, which rounds to zero samples, so those segments are
  // digital silence.
  const double kLevelsDb[] = {-200, -60, -45, -38, -30, -20, -10, -3, -0.5};
  size_t frames_left = 0;
  double amplitude[kChannels] = {0, 0};
  for (size_t f = 0; f < kFrames; ++f) {
    if (frames_left == 0) {
      // Each segment lasts 1 to 40 frames, after which both channels draw new levels
      // independently.
      frames_left = 1 + random() % 40;
      // The sqrt(2) makes the sine's RMS, not its peak, sit at the chosen dBFS: -20 dB gives a
      // peak of about 4634, while -0.5 dB gives a peak of about 43700, which the clamp on the push
      // clips to full scale.
      for (double& a : amplitude) a = 32767 * std::sqrt(2.0) * std::pow(10, kLevelsDb[random() % 9] / 20);
    }
    --frames_left;
    for (size_t i = 0; i < kPerChannel; ++i) {
      for (size_t c = 0; c < kChannels; ++c) {
        // The time runs on across frames, so the tone has no phase jumps; channel 0 plays 300 Hz
        // and channel 1 plays 500 Hz.
        const double t = double(f * kPerChannel + i) / kRate;
        const double v = amplitude[c] * std::sin(2 * kPi * (300 + 200 * c) * t);
        signal.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(v)))));
      }
    }
  }

  std::vector<std::string> texts;
  // Only the third event field is kept; its part before ';' is the activity word compared with the
  // model below.
  SetRtcEventHook([&](const std::string&, int32_t, std::vector<std::string>& fields) {
    texts.push_back(fields.at(2));
  });
  AudioTransportSettings settings;
  settings.check_audio_data = true;
  settings.report_device_data = true;
  {
    // The braces end the transport before the hook is cleared, so all of its events reach texts.
    AudioTransportImpl transport(nullptr, nullptr, settings, rtc::MonotonicClock::System());
    for (size_t f = 0; f < kFrames; ++f) {
      uint32_t level = 0;
      // Each call hands over one 10 ms interleaved frame, with 2 passed as the bytes per sample.
      transport.RecordedDataIsAvailable(signal.data() + f * kPerChannel * kChannels, kPerChannel,
                                        2, kChannels, kRate, 0, 0, 0, false, level);
    }
  }
  // Clearing the hook stops later events from appending to texts, which the lambda holds by
  // reference.
  SetRtcEventHook(nullptr);

  // The script reads a header line of per-channel samples, channels and frames, then every
  // interleaved sample on one space-separated line.
  std::string input = std::to_string(kPerChannel) + " " + std::to_string(kChannels) + " " +
                      std::to_string(kFrames) + "\n";
  for (int16_t s : signal) input += std::to_string(s) + " ";
  input += "\n";
  const test::CommandResult r =
      test::RunPythonScript("exec(open('" NORVANE_VOICE_ACTIVITY_SCRIPT "').read())", input);
  ASSERT_EQ(r.exit_status, 0) << r.output;
  std::vector<std::string> model;
  std::string word;
  // Splits the script output on spaces and newlines, skipping empty words, so runs of separators
  // add nothing.
  for (char ch : r.output) {
    if (ch == ' ' || ch == '\n') {
      if (!word.empty()) model.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  // 3000 frames are expected to yield exactly three activity words, one per report, on both sides.
  ASSERT_EQ(texts.size(), 3u);
  ASSERT_EQ(model.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Only the text before the first ';' (the low word) is compared with the model.
    EXPECT_EQ(texts[i].substr(0, texts[i].find(';')), model[i]) << i;
    // Mixed material: some windows active, some not.
    EXPECT_NE(model[i], "0");
  }
}

TEST(AudioTransportReferenceTest, InputDumpDecipheredByOpensslMeasuredBySox) {
  if (test::FindTool("sox").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("sox is not installed (scripts/install-deps.sh)");
  }
  if (test::FindTool("openssl").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("openssl is not installed (scripts/install-deps.sh)");
  }
  test::TempDir dir("norvane_input_dump");
  ASSERT_TRUE(dir.ok());
  // Points dumps at the temporary directory so the test can find the file; the provider is cleared
  // once the transport is gone.
  rtc::PcmDump::SetDataDirectoryProvider([&] { return dir.path(); });

  // 48 kHz stereo device, 16 kHz mono sender: the dump holds the converted
  // frames, so its RMS is the tone's.
  constexpr double kAmplitude = 8000;
  std::vector<int16_t> sent;
  {
    AudioTransportSettings settings;
    settings.dump_input_pcm = true;
    AudioTransportImpl transport(nullptr, nullptr, settings, rtc::MonotonicClock::System());
    test::RecordingAudioSendStream stream;
    // The sender asks for 16 kHz mono, so the transport must convert the 48 kHz stereo capture
    // before sending and dumping.
    transport.UpdateAudioSenders({&stream}, 16000, 1);
    std::vector<int16_t> block(960);
    for (size_t f = 0; f < 200; ++f) {
      for (size_t i = 0; i < 480; ++i) {
        const int16_t v = static_cast<int16_t>(
            std::lround(kAmplitude * std::sin(2 * kPi * 500 * double(f * 480 + i) / 48000)));
        // Both channels carry the same sample, so folding down to mono keeps the tone's level.
        block[2 * i] = block[2 * i + 1] = v;
      }
      uint32_t level = 0;
      // 200 blocks of 480 samples per channel at 48 kHz give 2 s of capture.
      transport.RecordedDataIsAvailable(block.data(), 480, 2, 2, 48000, 0, 0, 0, false, level);
    }
    for (const auto& frame : stream.received())
      sent.insert(sent.end(), frame.samples.begin(), frame.samples.end());
  }
  rtc::PcmDump::SetDataDirectoryProvider(nullptr);

  std::string file;
  const std::string dump_dir = dir.path() + "/dump_data";
  if (DIR* d = opendir(dump_dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      // The name carries the device format (48000_2), but the test reads the contents as 16 kHz
      // mono; if several names match, the last one read wins.
      if (name.find("_audio_input48000_2.pcms") != std::string::npos) file = dump_dir + "/" + name;
    }
    closedir(d);
  }
  ASSERT_FALSE(file.empty()) << "no dump under " << dump_dir;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), rtc::PcmDumpFile::kHeaderSize);
  const rtc::DumpCipherKey key = rtc::GetDumpCipherKey();
  const std::string iv =
      Hex(reinterpret_cast<const uint8_t*>(bytes.data()) + 8, rtc::kDumpCipherBlockSize);
  // tail -c +25 starts at byte 25, so the first 24 bytes are skipped before openssl decrypts the
  // rest with AES-128-CBC.
  const std::string decipher = "tail -c +25 " + test::ShellQuoted(file) +
                               " | openssl enc -d -aes-128-cbc -K " + Hex(key.data(), key.size()) +
                               " -iv " + iv;
  const test::CommandResult r =
      test::RunCommand(decipher + " | sox -t raw -r 16000 -e signed -b 16 -c 1 - -n stats 2>&1");
  ASSERT_EQ(r.exit_status, 0) << r.output;
  const size_t at = r.output.find("RMS lev dB");
  ASSERT_NE(at, std::string::npos) << r.output;
  // "RMS lev dB" is 10 characters long, so stod parses the number that follows the label.
  const double sox_rms_db = std::stod(r.output.substr(at + 10));

  double sum = 0;
  for (int16_t s : sent) sum += double(s) * s;
  // dBFS relative to 32768, the same reference sox uses.
  const double sent_rms_db = 20 * std::log10(std::sqrt(sum / sent.size()) / 32768);
  // The ideal level of the fed tone: 8000 / sqrt(2) / 32768 ≈ 0.1726, which is about -15.26 dBFS.
  const double fed_rms_db = 20 * std::log10(kAmplitude / std::sqrt(2.0) / 32768);
  // The dump and the sent frames should hold the same samples, so the tolerance is tight; against
  // the ideal tone it is looser to allow for the conversion.
  EXPECT_NEAR(sox_rms_db, sent_rms_db, 0.05) << r.output;
  EXPECT_NEAR(sox_rms_db, fed_rms_db, 0.2) << r.output;
  // Every converted sample is in the dump.
  const test::CommandResult length = test::RunCommand(decipher + " | wc -c");
  ASSERT_EQ(length.exit_status, 0);
  // Two bytes per sent sample: the deciphered length must match exactly, padding removed.
  EXPECT_EQ(std::stoul(length.output), sent.size() * sizeof(int16_t));
}

}  // namespace
}  // namespace vrtc
