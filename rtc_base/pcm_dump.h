// Enciphered dumps of 16-bit PCM for offline analysis of the audio path.
//
// A PcmDumpFile opens its file at the first write and appends every later
// write to it. While encryption is on (the default) the file is
//
//   "PCMSDMP1" (8 bytes) | initial vector (16 random bytes) | AES-128-CBC
//   ciphertext of everything written, PKCS#7-padded when the file is closed
//
// so `tail -c +25 x.pcms | openssl enc -d -aes-128-cbc -K <key> -iv <iv>`
// gives the PCM back. The key is a process setting (SetDumpCipherKey) with a
// built-in default; each file draws its own vector, so equal audio never gives
// equal files. Writes need not be multiples of 16 bytes: a partial block waits
// for the next write or for the close. A file whose writer never closed (the
// process died) lacks the padded last block; "-nopad" reads what it holds.
//
//   rtc::PcmDump::SetDataDirectoryProvider([] { return app_data_dir; });
//   rtc::PcmDumpFile dump;
//   dump.WriteFrame("mixer", frame);   // <data>/dump_data/dump_<time>_<id>_mixer.pcms
//
// A PcmDumpFile has no lock: its user serialises the calls.
#ifndef RTC_BASE_PCM_DUMP_H_
#define RTC_BASE_PCM_DUMP_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <openssl/aes.h>

namespace vrtc {
class AudioFrame;
}  // namespace vrtc

namespace rtc {

constexpr size_t kDumpCipherBlockSize = 16;
using DumpCipherKey = std::array<uint8_t, 16>;
using DumpCipherVector = std::array<uint8_t, 16>;

// The key new dumps are enciphered with; the built-in default until set.
void SetDumpCipherKey(const DumpCipherKey& key);
DumpCipherKey GetDumpCipherKey();
DumpCipherKey DefaultDumpCipherKey();

// Expanded AES-128 round keys and the CBC chaining vector.
struct DumpCipherContext {
  AES_KEY round_keys;
  uint8_t chaining_vector[kDumpCipherBlockSize];
};

void DumpCipherSetup(DumpCipherContext* context, const DumpCipherKey& key,
                     const DumpCipherVector& vector);
// Enciphers the whole 16-byte blocks of `buffer` in place (CBC), continuing
// the chain of earlier calls; returns the number of bytes enciphered (the
// length rounded down to a block).
size_t DumpCipherEncrypt(DumpCipherContext* context, uint8_t* buffer, size_t length);

// One CBC stream over writes of any length: complete blocks are enciphered as
// they fill, the partial rest waits, and Finish pads with PKCS#7.
class DumpCipherStream {
 public:
  DumpCipherStream(const DumpCipherKey& key, const DumpCipherVector& vector);

  // Appends the ciphertext of every block completed by `data` to `out`.
  void Update(const uint8_t* data, size_t length, std::string* out);
  // Appends the padded final block(s); the stream is finished afterwards.
  void Finish(std::string* out);

  size_t pending() const { return pending_length_; }

 private:
  DumpCipherContext context_;
  uint8_t pending_[kDumpCipherBlockSize];
  size_t pending_length_ = 0;
};

class PcmDump {
 public:
  // Where dumps go: the application's data directory, asked at each file's
  // first write. The media Java bridge installs it; until then (or while it
  // answers "") only full paths can be written.
  static void SetDataDirectoryProvider(std::function<std::string()> provider);
  static std::string DataDirectory();

  // <data>/dump_data/dump_<local time>_<random id>_ssrc<ssrc>
  static std::string MakeFilePath(uint32_t ssrc);
  // <data>/dump_data/dump_<local time>_<random id>_<name>
  static std::string MakeNamedFilePath(const std::string& name);
  // The local time of `wall_clock_us` as "2024-05-06-07-08-09-010".
  static std::string FileNameTime(int64_t wall_clock_us);
};

class PcmDumpFile {
 public:
  static constexpr char kMagic[9] = "PCMSDMP1";
  static constexpr size_t kHeaderSize = 8 + kDumpCipherBlockSize;

  // Enciphered under the current process key.
  PcmDumpFile();
  explicit PcmDumpFile(const DumpCipherKey& key);
  // Closes the file (writing the final padded block).
  ~PcmDumpFile();
  PcmDumpFile(const PcmDumpFile&) = delete;
  PcmDumpFile& operator=(const PcmDumpFile&) = delete;

  // Turns encryption off for a file not yet opened (plain ".pcm").
  void set_encrypt(bool encrypt);
  bool encrypt() const { return encrypt_; }

  // `name` is a full path (starting with "/"), used as given plus "s" while
  // encrypting; any other name becomes
  // <data>/dump_data/dump_<time>_<id>_<name>.pcm[s]. A file that cannot be
  // opened is logged and tried again at the next write.
  void WriteBytes(const std::string& name, const void* data, size_t length);
  void WriteFrame(const std::string& name, const vrtc::AudioFrame& frame);
  void WriteSamples(const std::string& name, const int16_t* samples, size_t count);

  // The file in use, "" before it opened.
  const std::string& path() const { return path_; }
  const DumpCipherVector& vector() const { return vector_; }

 private:
  bool Open(const std::string& name);
  bool WriteAll(const void* data, size_t length);
  void Close();

  FILE* file_ = nullptr;
  bool encrypt_ = true;
  bool write_failed_ = false;
  DumpCipherKey key_;
  DumpCipherVector vector_{};
  std::unique_ptr<DumpCipherStream> cipher_;
  std::string path_;
  std::string scratch_;
};

}  // namespace rtc

#endif  // RTC_BASE_PCM_DUMP_H_
