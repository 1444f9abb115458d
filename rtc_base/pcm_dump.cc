/*
 * Writes 16-bit PCM dumps under the application's data directory, by default enciphered with
 * AES-128-CBC. The key and the directory provider are process-wide settings held in heap-allocated
 * statics that are never destroyed, and one mutex guards both. A PcmDumpFile opens its file at the
 * first write, building the path from the provider, a local-time stamp and a random id. When
 * encrypting, it writes the magic and a random vector in plain, then passes each write through a
 * DumpCipherStream, which enciphers complete blocks and holds back a partial tail. Close, run by
 * the destructor, writes the PKCS#7-padded final block.
 */
#include "rtc_base/pcm_dump.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "api/audio/audio_frame.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

constexpr char kDumpDirectory[] = "dump_data";

std::mutex& SettingsMutex() {
  // Never deleted, so calls made while other statics are being destroyed still find a live mutex.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

DumpCipherKey& CurrentKey() {
  static DumpCipherKey* key = new DumpCipherKey(DefaultDumpCipherKey());
  return *key;
}

std::function<std::string()>& DirectoryProvider() {
  static auto* provider = new std::function<std::string()>();
  return *provider;
}

// <data>/dump_data/dump_<time>_<random id>_ , or "" without a data directory.
std::string DumpPathPrefix() {
  const std::string directory = PcmDump::DataDirectory();
  // Without a provider, or when it answers "", callers get "" and treat it as no directory.
  if (directory.empty()) return "";
  const std::string dump_directory = directory + "/" + kDumpDirectory;
  // The directory may not exist yet on a fresh installation.
  mkdir(dump_directory.c_str(), 0700);
  // The prefix ends in "_", so callers append the ssrc or name directly.
  return dump_directory + "/dump_" + PcmDump::FileNameTime(WallClockMicros()) + "_" +
         std::to_string(CreateRandomId()) + "_";
}

}  // namespace

DumpCipherKey DefaultDumpCipherKey() {
  static const char kDefault[] = "norvane-pcm-dump";
  DumpCipherKey key;
  // Copies exactly key.size() (16) bytes of the built-in text.
  memcpy(key.data(), kDefault, key.size());
  return key;
}

void SetDumpCipherKey(const DumpCipherKey& key) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  CurrentKey() = key;
}

DumpCipherKey GetDumpCipherKey() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return CurrentKey();
}

void DumpCipherSetup(DumpCipherContext* context, const DumpCipherKey& key,
                     const DumpCipherVector& vector) {
  // 128 is the key size in bits, matching the 16-byte DumpCipherKey.
  AES_set_encrypt_key(key.data(), 128, &context->round_keys);
  // AES_cbc_encrypt updates chaining_vector in place, which carries the CBC chain from one call to
  // the next.
  memcpy(context->chaining_vector, vector.data(), kDumpCipherBlockSize);
}

size_t DumpCipherEncrypt(DumpCipherContext* context, uint8_t* buffer, size_t length) {
  // Example: length 37 gives whole 32, and the last 5 bytes are left untouched for the caller.
  const size_t whole = length - length % kDumpCipherBlockSize;
  if (whole > 0) {
    AES_cbc_encrypt(buffer, buffer, whole, &context->round_keys, context->chaining_vector,
                    AES_ENCRYPT);
  }
  return whole;
}

DumpCipherStream::DumpCipherStream(const DumpCipherKey& key, const DumpCipherVector& vector) {
  DumpCipherSetup(&context_, key, vector);
}

void DumpCipherStream::Update(const uint8_t* data, size_t length, std::string* out) {
  // An empty write returns early and leaves pending_ as it is.
  if (length == 0) return;
  const size_t start = out->size();
  // The pending tail and the new data are joined in out, the whole blocks are enciphered in place,
  // then the leftover is moved back to pending_ and out is trimmed. Example: 5 pending plus 30 new
  // gives 35, so 32 bytes are enciphered and 3 stay pending.
  out->reserve(start + pending_length_ + length);
  out->append(reinterpret_cast<const char*>(pending_), pending_length_);
  out->append(reinterpret_cast<const char*>(data), length);
  const size_t available = out->size() - start;
  uint8_t* block_data = reinterpret_cast<uint8_t*>(&(*out)[start]);
  const size_t whole = DumpCipherEncrypt(&context_, block_data, available);
  pending_length_ = available - whole;
  memcpy(pending_, block_data + whole, pending_length_);
  out->resize(start + whole);
}

void DumpCipherStream::Finish(std::string* out) {
  // pad is 1..16: with nothing pending, a full block of sixteen 16s is written, as PKCS#7
  // requires.
  const uint8_t pad = static_cast<uint8_t>(kDumpCipherBlockSize - pending_length_);
  uint8_t block[kDumpCipherBlockSize];
  memcpy(block, pending_, pending_length_);
  memset(block + pending_length_, pad, pad);
  // Always exactly one block, so the returned count is not needed.
  DumpCipherEncrypt(&context_, block, sizeof(block));
  out->append(reinterpret_cast<const char*>(block), sizeof(block));
  pending_length_ = 0;
}

void PcmDump::SetDataDirectoryProvider(std::function<std::string()> provider) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  DirectoryProvider() = std::move(provider);
}

std::string PcmDump::DataDirectory() {
  std::function<std::string()> provider;
  {
    std::lock_guard<std::mutex> lock(SettingsMutex());
    // The provider is copied under the lock and called after it is released, so the mutex is not
    // held while the provider runs.
    provider = DirectoryProvider();
  }
  return provider ? provider() : std::string();
}

std::string PcmDump::FileNameTime(int64_t wall_clock_us) {
  std::string text = FormatLocalTime(wall_clock_us);
  for (char& c : text) {
    // Spaces, colons, dots and dashes all become dashes, so the stamp fits in a file name.
    if (c == ' ' || c == ':' || c == '.' || c == '-') c = '-';
  }
  return text;
}

std::string PcmDump::MakeFilePath(uint32_t ssrc) {
  const std::string prefix = DumpPathPrefix();
  if (prefix.empty()) return "";
  return prefix + "ssrc" + std::to_string(ssrc);
}

std::string PcmDump::MakeNamedFilePath(const std::string& name) {
  const std::string prefix = DumpPathPrefix();
  if (prefix.empty()) return "";
  return prefix + name;
}

// Out-of-line definitions of the static constexpr members, which are odr-used before C++17 (kMagic
// is passed by pointer in Open).
constexpr char PcmDumpFile::kMagic[9];
constexpr size_t PcmDumpFile::kHeaderSize;

PcmDumpFile::PcmDumpFile() : PcmDumpFile(GetDumpCipherKey()) {}

PcmDumpFile::PcmDumpFile(const DumpCipherKey& key) : key_(key) {}

PcmDumpFile::~PcmDumpFile() {
  Close();
}

void PcmDumpFile::set_encrypt(bool encrypt) {
  // Ignored once the file is open, because its name suffix and header are already fixed.
  if (file_ == nullptr) encrypt_ = encrypt;
}

bool PcmDumpFile::Open(const std::string& name) {
  std::string path;
  // A leading '/' marks a full path, used without the data directory.
  if (!name.empty() && name[0] == '/') {
    path = name;
  } else {
    const std::string prefix = DumpPathPrefix();
    if (prefix.empty()) {
      RTC_LOG(LS_ERROR) << name << " Open Dump File failed: no data directory";
      return false;
    }
    path = prefix + name + ".pcm";
  }
  // Encrypted files get an extra "s", giving ".pcms" for relative names.
  if (encrypt_) path += "s";
  // Append mode: a reused full path receives new data after the old, and an encrypted session adds
  // its own header.
  FILE* file = fopen(path.c_str(), "ab");
  if (file == nullptr) {
    RTC_LOG(LS_ERROR) << path << " Open Dump File failed " << errno;
    return false;
  }
  RTC_LOG(LS_INFO) << path << " Open Success";
  file_ = file;
  path_ = path;
  if (encrypt_) {
    std::string random;
    if (!CreateRandomData(vector_.size(), &random)) {
      RTC_LOG(LS_ERROR) << path << " no random initial vector";
      // Without a vector, the file is closed and file_ is reset, so the next write tries Open
      // again.
      fclose(file_);
      file_ = nullptr;
      return false;
    }
    memcpy(vector_.data(), random.data(), vector_.size());
    cipher_ = std::make_unique<DumpCipherStream>(key_, vector_);
    // Eight bytes leave out kMagic's terminator; with the 16-byte vector, the plain header is
    // kHeaderSize (24) bytes.
    std::string header(kMagic, 8);
    header.append(reinterpret_cast<const char*>(vector_.data()), vector_.size());
    WriteAll(header.data(), header.size());
  }
  return true;
}

bool PcmDumpFile::WriteAll(const void* data, size_t length) {
  if (length == 0) return true;
  // Only the first failure is logged; later writes keep trying without logging.
  if (fwrite(data, 1, length, file_) == length) return true;
  if (!write_failed_) {
    RTC_LOG(LS_ERROR) << path_ << " Write Dump File failed " << errno;
    write_failed_ = true;
  }
  return false;
}

void PcmDumpFile::WriteBytes(const std::string& name, const void* data, size_t length) {
  // If Open fails, nothing is written and the next call tries again.
  if (file_ == nullptr && !Open(name)) return;
  if (!encrypt_) {
    WriteAll(data, length);
    return;
  }
  // scratch_ is reused across writes and receives only this call's whole ciphertext blocks,
  // possibly none.
  scratch_.clear();
  cipher_->Update(static_cast<const uint8_t*>(data), length, &scratch_);
  WriteAll(scratch_.data(), scratch_.size());
}

void PcmDumpFile::WriteFrame(const std::string& name, const vrtc::AudioFrame& frame) {
  // The byte count is samples per channel × channels × 2, for interleaved 16-bit samples.
  WriteBytes(name, frame.data(),
             frame.samples_per_channel_ * frame.num_channels_ * sizeof(int16_t));
}

void PcmDumpFile::WriteSamples(const std::string& name, const int16_t* samples, size_t count) {
  WriteBytes(name, samples, count * sizeof(int16_t));
}

void PcmDumpFile::Close() {
  if (file_ == nullptr) return;
  // cipher_ exists only for an encrypted file, so plain files get no final block.
  if (cipher_) {
    scratch_.clear();
    cipher_->Finish(&scratch_);
    WriteAll(scratch_.data(), scratch_.size());
  }
  fclose(file_);
  file_ = nullptr;
}

}  // namespace rtc
