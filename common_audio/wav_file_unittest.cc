/*
 * Builds WAV images byte by byte, writes them to a temporary directory and checks three things:
 * which headers WavReader accepts, which error each refusal logs, and how many samples come back.
 * BuildWav assembles the RIFF, fmt and data parts from a WavLayout whose defaults give mono 16 kHz
 * 16-bit PCM. Each test changes single fields to reach one rule of the parser. One test also reads
 * files made by sox and by a Python script, and goes through TOOL_MISSING_SKIP_OR_FAIL when sox is
 * absent.
 */
#include "common_audio/wav_file.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/wav_header.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace {

void PutLe16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

void PutLe32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// RIFF pads an odd payload with one zero byte that the size field does not count; pad=false writes
// the chunk without it.
void PutChunk(std::string* s, const char* id, const std::string& payload, bool pad = true) {
  s->append(id, 4);
  PutLe32(s, static_cast<uint32_t>(payload.size()));
  s->append(payload);
  if (pad && payload.size() % 2)
    s->push_back('\0');
}

struct WavLayout {
  uint16_t format = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  std::string fmt_extension;  // "" or two bytes
  std::string before_data;    // extra chunks between "fmt " and "data"
  uint32_t data_size_field = 0;
  std::string data;
  // When set, data_size_field is written in place of the real data length, so a header can
  // announce more data than the file holds.
  bool has_data_size = false;
};

std::string BuildWav(const WavLayout& layout) {
  std::string fmt;
  // Bits below 8 give 0 bytes here, so the 4-bit case writes a byte rate and block align of 0.
  const uint16_t bytes = layout.bits / 8;
  PutLe16(&fmt, layout.format);
  PutLe16(&fmt, layout.channels);
  PutLe32(&fmt, layout.rate);
  PutLe32(&fmt, layout.rate * layout.channels * bytes);
  PutLe16(&fmt, static_cast<uint16_t>(layout.channels * bytes));
  PutLe16(&fmt, layout.bits);
  fmt += layout.fmt_extension;
  std::string body = "WAVE";
  PutChunk(&body, "fmt ", fmt);
  body += layout.before_data;
  body += "data";
  PutLe32(&body,
          layout.has_data_size ? layout.data_size_field : static_cast<uint32_t>(layout.data.size()));
  body += layout.data;
  std::string file = "RIFF";
  const uint32_t data_size =
      layout.has_data_size ? layout.data_size_field : static_cast<uint32_t>(layout.data.size());
  // The RIFF size is the larger of the real body and the data size plus 36, so a header announcing
  // more data than present still passes the parser's RIFF size check. In the canonical case the
  // body is 4 + 24 + 8 + 32000 = 32036, which equals 32000 + 36.
  PutLe32(&file, std::max<uint32_t>(static_cast<uint32_t>(body.size()), data_size + 36));
  return file + body;
}

std::string Samples(const std::vector<int16_t>& samples) {
  std::string s;
  for (int16_t v : samples)
    PutLe16(&s, static_cast<uint16_t>(v));
  return s;
}

class WavReaderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) { return dir_.WriteFile("test.wav", bytes); }
  test::TempDir dir_{"wav_reader"};
};

TEST_F(WavReaderTest, CanonicalHeader) {
  WavLayout layout;
  layout.data = std::string(32000, '\x01');
  const std::string bytes = BuildWav(layout);
  // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header make the 44.
  ASSERT_EQ(44u + 32000u, bytes.size());
  vrtc::WavReader reader(Write(bytes));
  // 32000 bytes of 2-byte samples are 16000 samples, so the later request for 20000 is cut to
  // 16000.
  EXPECT_EQ(16000u, reader.num_samples());
  EXPECT_EQ(1u, reader.num_channels());
  EXPECT_EQ(16000, reader.sample_rate());
  std::vector<int16_t> out(20000);
  EXPECT_EQ(16000u, reader.ReadSamples(out.size(), out.data()));
  EXPECT_EQ(0x0101, out[0]);
  // Nothing remains after the first read, so the second returns 0.
  EXPECT_EQ(0u, reader.ReadSamples(out.size(), out.data()));
}

TEST_F(WavReaderTest, SkipsOtherChunksWithTheirPadByte) {
  WavLayout layout;
  layout.channels = 2;
  std::string list;
  PutChunk(&list, "LIST", "INFOx");  // 5 bytes, padded to 6
  // A zero-size chunk needs no pad byte and is skipped by its 8-byte header alone.
  PutChunk(&list, "junk", "");
  layout.before_data = list;
  layout.data = Samples({1, -2, 3, -4});
  vrtc::WavReader reader(Write(BuildWav(layout)));
  // Two stereo frames make 4 samples, counted over both channels.
  EXPECT_EQ(4u, reader.num_samples());
  int16_t out[4];
  ASSERT_EQ(4u, reader.ReadSamples(4, out));
  EXPECT_EQ(-4, out[3]);
}

TEST_F(WavReaderTest, FmtExtensionAndRefusedHeaders) {
  struct Case {
    const char* name;
    WavLayout layout;
    bool accepted;
  };
  std::vector<Case> cases;
  {
    WavLayout s;
    s.fmt_extension = std::string(2, '\0');
    s.data = Samples({5, 6});
    cases.push_back({"18-byte fmt, zero extension", s, true});
  }
  {
    WavLayout s;
    s.fmt_extension = std::string("\x01\x00", 2);
    s.data = Samples({5, 6});
    // The 18-byte fmt payload is read, but its non-zero extension size makes the parser log
    // "Cannot read 'fmt ' chunk." and refuse.
    cases.push_back({"non-zero extension", s, false});
  }
  {
    WavLayout s;
    s.channels = 2;
    s.data = "abc";  // one 2-byte sample in stereo
    // 3 data bytes give 1 sample of 2 bytes, and 1 is not a multiple of 2 channels, so
    // CheckWavParameters refuses.
    cases.push_back({"3 bytes of stereo", s, false});
  }
  {
    WavLayout s;
    s.bits = 4;
    s.data = Samples({1});
    // Fewer than 8 bits per sample is refused before bytes per sample, which would be 0, is used
    // as a divisor.
    cases.push_back({"4 bits", s, false});
  }
  {
    WavLayout s;
    s.format = 3;  // float
    s.bits = 32;
    s.data = std::string(8, '\0');
    // Format 3 is not PCM, A-law or mu-law, so CheckWavParameters refuses it.
    cases.push_back({"float format", s, false});
  }
  for (const Case& c : cases) {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    vrtc::WavReader reader(Write(BuildWav(c.layout)));
    // WavReader sets its counts only after a header it accepts, so num_samples above 0 stands for
    // acceptance.
    EXPECT_EQ(c.accepted, reader.num_samples() > 0) << c.name;
    // Every refusal in this list comes from ReadWavHeader failing, not from WavReader's own format
    // or sample-size checks.
    EXPECT_EQ(!c.accepted, log.Contains("ReadWavHeader error")) << c.name;
    int16_t out[8];
    if (!c.accepted) {
      EXPECT_EQ(0u, reader.ReadSamples(8, out)) << c.name;
    }
  }
  // No chunks at all.
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // A RIFF size of 4 with nothing after "WAVE" makes the first chunk-header read come up short.
  vrtc::WavReader no_fmt(Write(std::string("RIFF\x04\x00\x00\x00WAVE", 12)));
  EXPECT_TRUE(log.Contains("Cannot find 'fmt ' chunk."));
  // The file does not exist, so the reader never opens it and logs before any parsing.
  vrtc::WavReader missing(dir_.path() + "/absent.wav");
  EXPECT_TRUE(log.Contains("Invalid file. Could not create file handle for wav file."));
}

TEST_F(WavReaderTest, TruncatedData) {
  WavLayout layout;
  layout.has_data_size = true;
  layout.data_size_field = 200;  // 100 samples announced
  layout.data = Samples({10, 20, 30});
  // BuildWav writes a RIFF size of 236 here, so the header passes while only 6 data bytes follow.
  vrtc::WavReader reader(Write(BuildWav(layout)));
  EXPECT_EQ(100u, reader.num_samples());
  int16_t out[100];
  // The file ends on a sample boundary: the three whole samples count.
  EXPECT_EQ(3u, reader.ReadSamples(100, out));
  EXPECT_EQ(30, out[2]);

  layout.data = Samples({10, 20}) + "\x07";  // ends inside a sample
  vrtc::WavReader odd(Write(BuildWav(layout)));
  // Five bytes end inside the third sample, so the short read fails the sample-boundary test and
  // returns 0.
  EXPECT_EQ(0u, odd.ReadSamples(100, out));
}

TEST_F(WavReaderTest, EightBitPcmIsAcceptedByTheHeaderButNotRead) {
  WavLayout layout;
  layout.bits = 8;
  layout.data = std::string(16, '\x80');
  test::ScopedLogCapture log(rtc::LS_ERROR);
  vrtc::WavReader reader(Write(BuildWav(layout)));
  // 8-bit PCM passes CheckWavParameters, and WavReader's 2-byte check refuses it.
  EXPECT_TRUE(log.Contains("kBytesPerSample != bytes_per_sample"));
  EXPECT_EQ(0u, reader.num_samples());
  int16_t out[8];
  EXPECT_EQ(0u, reader.ReadSamples(8, out));
}

TEST_F(WavReaderTest, MuLawIsAcceptedByTheHeaderButNotRead) {
  WavLayout layout;
  layout.format = 7;
  layout.bits = 8;
  layout.data = std::string(16, '\x55');
  test::ScopedLogCapture log(rtc::LS_ERROR);
  vrtc::WavReader reader(Write(BuildWav(layout)));
  // Mu-law of 1 byte passes the header check, and WavReader refuses it for not being PCM.
  EXPECT_TRUE(log.Contains("kWavFormat != format"));
  EXPECT_FALSE(log.Contains("ReadWavHeader error"));
  EXPECT_EQ(0u, reader.num_samples());
  int16_t out[16];
  EXPECT_EQ(0u, reader.ReadSamples(16, out));
  EXPECT_TRUE(vrtc::CheckWavParameters(1, 8000, vrtc::kWavFormatMuLaw, 1, 16));
  // Mu-law allows only 1 byte per sample.
  EXPECT_FALSE(vrtc::CheckWavParameters(1, 8000, vrtc::kWavFormatMuLaw, 2, 16));
  EXPECT_FALSE(vrtc::CheckWavParameters(0, 8000, vrtc::kWavFormatPcm, 2, 16));
  // 70000 channels exceed the 16-bit channel field.
  EXPECT_FALSE(vrtc::CheckWavParameters(70000, 8000, vrtc::kWavFormatPcm, 2, 70000));
}

// Files written by other tools: sox, and Python's wave module with a
// hand-inserted odd-sized LIST chunk.
TEST_F(WavReaderTest, FilesFromSoxAndPython) {
  if (!test::ToolAvailable("sox"))
    TOOL_MISSING_SKIP_OR_FAIL("sox");
  const std::string sox_path = dir_.path() + "/sox.wav";
  // Synthesizing 0.1 seconds at 22050 Hz in stereo from null input gives 2205 frames, that is 4410
  // samples.
  const test::CommandResult sox = test::RunCommand(
      "sox -n -r 22050 -c 2 -b 16 " + test::ShellQuoted(sox_path) + " synth 0.1 sine 440 2>&1");
  ASSERT_EQ(0, sox.exit_status) << sox.output;
  vrtc::WavReader from_sox(sox_path);
  EXPECT_EQ(22050, from_sox.sample_rate());
  EXPECT_EQ(2u, from_sox.num_channels());
  EXPECT_EQ(2u * 2205u, from_sox.num_samples());

  // The script writes five 16-bit mono samples with the wave module. It then inserts a 7-byte LIST
  // chunk plus its pad byte just before "data" and rewrites the RIFF size as the new file length
  // minus 8.
  static const char kScript[] = R"(
import struct, sys, wave
path = open(sys.argv[1]).read().strip()
with wave.open(path, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(struct.pack("<5h", 1, -1, 300, -300, 32767))
data = open(path, "rb").read()
at = data.index(b"data")
extra = b"LIST" + struct.pack("<I", 7) + b"INFOabc" + b"\0"
riff = struct.pack("<I", len(data) - 8 + len(extra))
open(path, "wb").write(b"RIFF" + riff + data[8:at] + extra + data[at:])
)";
  const std::string py_path = dir_.path() + "/python.wav";
  const test::CommandResult py = test::RunPythonScript(kScript, py_path);
  ASSERT_EQ(0, py.exit_status) << py.output;
  vrtc::WavReader from_python(py_path);
  // Getting all five values back shows the parser skipped the LIST chunk's 8 header bytes, 7
  // payload bytes and pad byte.
  ASSERT_EQ(5u, from_python.num_samples());
  int16_t out[5];
  ASSERT_EQ(5u, from_python.ReadSamples(5, out));
  EXPECT_EQ((std::vector<int16_t>{1, -1, 300, -300, 32767}), std::vector<int16_t>(out, out + 5));
}

}  // namespace
