/*
 * Tests for the PCM dump writer and the block cipher it uses. Small helpers turn bytes into hex,
 * read whole files and build repeatable byte patterns, and DecryptWithOpenssl turns a dump back
 * into plain audio with the openssl command. The cipher tests check that the chain carries across
 * calls and that split updates give the same stream as one update. The file tests cover encrypted
 * and plain dumps, the "s" suffix, block padding, a separate vector per file, the key setting,
 * file names under the data directory and retrying after a failed open. Key and directory-provider
 * settings are process-wide, so the tests that change them set them back.
 */
#include "rtc_base/pcm_dump.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace rtc {
namespace {

using ::testing::MatchesRegex;
using ::testing::SizeIs;

// Two lowercase digits per byte, high nibble first, so 0x2b gives "2b"; the tests use this form
// for comparisons and for openssl arguments.
std::string Hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

// A file that cannot be opened inserts nothing, so the result is an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Each byte takes one step of a linear congruential sequence and keeps bits 16 to 23 of the state,
// so a given seed always gives the same bytes.
std::string Pattern(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

bool HaveOpenssl() {
  return access("/usr/bin/openssl", X_OK) == 0;
}

// Deciphers a dump with the openssl tool, given the key and the file's own
// initial vector; "" when the tool refused it.
std::string DecryptWithOpenssl(const std::string& dump, const DumpCipherKey& key,
                               const test::TempDir& dir) {
  const std::string content = ReadFile(dump);
  // The header layout is read as bytes 0 to 7 for the magic, 8 to 23 for the vector, and the
  // ciphertext from kHeaderSize on.
  EXPECT_GE(content.size(), PcmDumpFile::kHeaderSize);
  EXPECT_EQ(content.substr(0, 8), "PCMSDMP1");
  const std::string iv = Hex(reinterpret_cast<const uint8_t*>(content.data()) + 8, 16);
  const std::string out = dir.path() + "/plain.out";
  // tail -c +N starts at the N-th byte counting from 1, hence kHeaderSize + 1; 2>&1 puts openssl's
  // complaint into the failure message.
  const test::CommandResult result = test::RunCommand(
      "tail -c +" + std::to_string(PcmDumpFile::kHeaderSize + 1) + " '" + dump +
      "' | /usr/bin/openssl enc -d -aes-128-cbc -K " + Hex(key.data(), key.size()) + " -iv " +
      iv + " -out '" + out + "' 2>&1");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  return result.exit_status == 0 ? ReadFile(out) : std::string();
}

TEST(DumpCipherTest, KnownAnswerCbcVector) {
  // AES-128 CBC, first two blocks of the NIST SP 800-38A example.
  const DumpCipherKey key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  DumpCipherVector vector;
  for (int i = 0; i < 16; ++i) vector[i] = static_cast<uint8_t>(i);
  uint8_t data[] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
                    0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
                    0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51, 0xff};
  DumpCipherContext context;
  DumpCipherSetup(&context, key, vector);
  // Two calls continue one chain; the odd last byte is left alone.
  EXPECT_EQ(DumpCipherEncrypt(&context, data, 16), 16u);
  EXPECT_EQ(DumpCipherEncrypt(&context, data + 16, 17), 16u);
  EXPECT_EQ(Hex(data, 32),
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  EXPECT_EQ(data[32], 0xff);
  // In CBC the chaining vector after a call equals the last ciphertext block written.
  EXPECT_EQ(Hex(context.chaining_vector, 16), "5086cb9b507219ee95db113a917678b2");
}

TEST(DumpCipherTest, SplitWritesGiveTheSameStreamAsOneWrite) {
  const DumpCipherKey key = DefaultDumpCipherKey();
  const DumpCipherVector vector = {1, 2, 3};
  const std::string plain = Pattern(200, 7);
  DumpCipherStream whole(key, vector);
  std::string expected;
  whole.Update(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), &expected);
  whole.Finish(&expected);
  // 200 bytes are 12 whole blocks plus 8 bytes, and Finish pads those 8 to a block: 192 + 16 =
  // 208.
  ASSERT_EQ(expected.size(), 208u);

  // 32 + 32 is the plain case; the others leave partial blocks behind.
  const std::vector<std::vector<size_t>> splits = {
      {32, 32, 136}, {7, 57, 136}, {1, 1, 1, 197}, {15, 0, 17, 168}, {200}};
  for (const std::vector<size_t>& split : splits) {
    DumpCipherStream stream(key, vector);
    std::string out;
    size_t offset = 0;
    for (size_t part : split) {
      stream.Update(reinterpret_cast<const uint8_t*>(plain.data()) + offset, part, &out);
      offset += part;
      // Every byte fed in is either output or held as pending; for the split 7, 57, 136 the first
      // step leaves 0 out and 7 pending, and the second leaves 64 out and 0 pending.
      EXPECT_EQ(out.size() + stream.pending(), offset);
    }
    stream.Finish(&out);
    EXPECT_EQ(out, expected) << "split of " << split.size();
  }
}

TEST(PcmDumpFileTest, OpensslDecryptsTheDumpBackToTheInput) {
  if (!HaveOpenssl()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/openssl");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // 10 ms at 44.1 kHz mono (882 bytes) is not a whole number of blocks; the
  // pieces must still join up.
  const std::string audio = Pattern(882 * 3 + 5, 11);
  const std::string path = dir.path() + "/capture";
  std::string file_path;
  {
    PcmDumpFile dump;
    dump.WriteBytes(path, audio.data(), 882);
    dump.WriteBytes(path, audio.data() + 882, 882 * 2);
    dump.WriteBytes(path, audio.data() + 882 * 3, 5);
    // The path is taken inside the scope, and the file is decrypted only after the closing brace
    // has destroyed dump.
    file_path = dump.path();
  }
  EXPECT_EQ(file_path, path + "s");
  EXPECT_EQ(DecryptWithOpenssl(file_path, DefaultDumpCipherKey(), dir), audio);
}

TEST(PcmDumpFileTest, TwoWritesEqualOneWrite) {
  if (!HaveOpenssl()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/openssl");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string audio = Pattern(64, 3);
  {
    PcmDumpFile one;
    one.WriteBytes(dir.path() + "/one", audio.data(), 64);
    PcmDumpFile two;
    two.WriteBytes(dir.path() + "/two", audio.data(), 32);
    two.WriteBytes(dir.path() + "/two", audio.data() + 32, 32);
  }
  const std::string one = ReadFile(dir.path() + "/ones");
  const std::string two = ReadFile(dir.path() + "/twos");
  // Header, 64 bytes and a padding block each.
  ASSERT_THAT(one, SizeIs(PcmDumpFile::kHeaderSize + 80));
  ASSERT_THAT(two, SizeIs(PcmDumpFile::kHeaderSize + 80));
  // Each file has a vector of its own, so equal audio gives different files.
  EXPECT_NE(one.substr(8, 16), two.substr(8, 16));
  EXPECT_NE(one.substr(PcmDumpFile::kHeaderSize), two.substr(PcmDumpFile::kHeaderSize));
  EXPECT_EQ(DecryptWithOpenssl(dir.path() + "/ones", DefaultDumpCipherKey(), dir), audio);
  EXPECT_EQ(DecryptWithOpenssl(dir.path() + "/twos", DefaultDumpCipherKey(), dir), audio);
}

TEST(PcmDumpFileTest, KeyIsASetting) {
  if (!HaveOpenssl()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/openssl");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  DumpCipherKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  // The key is a process-wide setting; it is set back to the default before the check so that
  // later tests see the default key.
  SetDumpCipherKey(key);
  EXPECT_EQ(GetDumpCipherKey(), key);
  const std::string audio = Pattern(480 * 2, 5);
  {
    PcmDumpFile dump;
    dump.WriteBytes(dir.path() + "/keyed", audio.data(), audio.size());
  }
  SetDumpCipherKey(DefaultDumpCipherKey());
  EXPECT_EQ(DecryptWithOpenssl(dir.path() + "/keyeds", key, dir), audio);
}

TEST(PcmDumpFileTest, FramesAndSamplesWithoutEncryption) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/plain.pcm";
  vrtc::AudioFrame muted;
  muted.samples_per_channel_ = 160;
  muted.num_channels_ = 2;
  const int16_t samples[] = {1, -2, 300, -32768};
  {
    PcmDumpFile dump;
    dump.set_encrypt(false);
    dump.WriteFrame(path, muted);
    dump.WriteSamples(path, samples, 4);
    EXPECT_EQ(dump.path(), path);  // no "s" without encryption
  }
  const std::string content = ReadFile(path);
  // 160 samples times 2 channels times 2 bytes give 640 bytes for the frame, which carries no
  // sample data and is expected as zeros, and the 4 samples add 8 bytes.
  ASSERT_THAT(content, SizeIs(160 * 2 * 2 + 8));
  EXPECT_EQ(content.substr(0, 640), std::string(640, '\0'));
  EXPECT_EQ(content.substr(640), std::string(reinterpret_cast<const char*>(samples), 8));
}

TEST(PcmDumpFileTest, NamesUnderTheDataDirectory) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  test::ScopedLogCapture log(LS_INFO);
  const int16_t samples[16] = {};
  // With no provider, a bare name like "mic" has no directory to go under.
  PcmDump::SetDataDirectoryProvider(nullptr);
  PcmDumpFile dump;
  // Without a data directory a plain name cannot be placed: logged, nothing
  // written, and the next write tries again.
  dump.WriteSamples("mic", samples, 16);
  EXPECT_TRUE(log.Contains("mic Open Dump File failed", LS_ERROR));
  EXPECT_EQ(dump.path(), "");

  PcmDump::SetDataDirectoryProvider([&dir] { return dir.path(); });
  dump.WriteSamples("mic", samples, 16);
  const std::string base = dir.path() + "/dump_data/dump_";
  // The name holds local date and time with milliseconds, then a number, then the given name, with
  // the ".pcms" suffix that encryption adds.
  EXPECT_THAT(dump.path(),
              MatchesRegex(base + "[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-"
                                  "[0-9]{3}_[0-9]+_mic\\.pcms"));
  EXPECT_TRUE(log.Contains(dump.path() + " Open Success", LS_INFO));
  // 23 characters is the length of the "YYYY-MM-DD-HH-MM-SS-mmm" time stamp.
  EXPECT_THAT(PcmDump::MakeFilePath(1234),
              MatchesRegex(base + "[-0-9]{23}_[0-9]+_ssrc1234"));
  EXPECT_THAT(PcmDump::MakeNamedFilePath("neteq"), MatchesRegex(base + "[-0-9]{23}_[0-9]+_neteq"));
  PcmDump::SetDataDirectoryProvider(nullptr);
  // Once the provider is cleared, path building returns an empty string.
  EXPECT_EQ(PcmDump::MakeFilePath(1), "");
}

TEST(PcmDumpFileTest, OpenFailureIsLoggedAndRetried) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/later/x";
  test::ScopedLogCapture log(LS_INFO);
  const int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    PcmDumpFile dump;
    dump.set_encrypt(false);
    dump.WriteSamples(path, samples, 8);
    EXPECT_TRUE(log.Contains(path + " Open Dump File failed 2", LS_ERROR));  // ENOENT
    // The second write opens the file now that the directory exists.
    ASSERT_EQ(mkdir((dir.path() + "/later").c_str(), 0700), 0);
    dump.WriteSamples(path, samples, 8);
  }
  // Only the second write's 16 bytes are in the file, so the samples from the failed write are
  // dropped, not kept.
  EXPECT_EQ(ReadFile(path), std::string(reinterpret_cast<const char*>(samples), 16));
}

TEST(PcmDumpTest, FileNameTimeReplacesSeparators) {
  struct tm local = {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 6;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  // tm_mon counts from 0, so 4 is May; tm_isdst -1 lets mktime work out daylight saving, and the
  // extra 10000 µs show as the "010" milliseconds.
  const int64_t us = static_cast<int64_t>(mktime(&local)) * 1000000 + 10000;
  EXPECT_EQ(PcmDump::FileNameTime(us), "2024-05-06-07-08-09-010");
}

}  // namespace
}  // namespace rtc
