/*
 * Writes a byte stream into a ring of numbered files, prefix_N, in one directory, and reads such a
 * ring back. Open deletes any existing files of the set and opens the current one. Write fills
 * that file up to max_file_size_; then RotateFiles closes it, removes the file at rotation_index_,
 * renames each lower index up by one, reopens and calls the OnRotation hook.
 * CallSessionFileRotatingStream uses that hook to give the first file half the total budget and to
 * stop rotating over it once it reaches the top index. The readers list the set, sort it oldest
 * first and concatenate it.
 */
#include "rtc_base/file_rotating_stream.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace rtc {
namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr char kCallSessionLogPrefix[] = "vrtc_log";

std::string AddTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() == '/') {
    return path;
  }
  return path + "/";
}

// Counts the digits of the highest index to size the zero padding: 9 gives 1, 10 gives 2 and 0
// gives 1.
size_t DecimalDigits(size_t value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Only names of the form prefix + "_" + digits belong to a rotating set;
// anything else that happens to start with the prefix is someone else's.
bool IsRotationFileName(const std::string& name, const std::string& prefix) {
  // The length check guarantees at least one digit after the underscore. With prefix "vrtc_log",
  // "vrtc_log_03" matches, while "vrtc_log_" and "vrtc_log_03.bak" do not.
  if (name.size() < prefix.size() + 2 ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '_') {
    return false;
  }
  return std::all_of(name.begin() + prefix.size() + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Unlike IsRegularFile, this accepts any existing path that is not a directory.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Full paths of the files of the set `prefix` in `dir_path` (ending in "/").
std::vector<std::string> ListRotationFiles(const std::string& dir_path,
                                           const std::string& prefix) {
  std::vector<std::string> paths;
  DIR* dir = opendir(dir_path.c_str());
  // A directory that cannot be opened yields an empty list rather than an error; entry order
  // otherwise follows readdir, which is why the reader sorts.
  if (dir == nullptr) {
    return paths;
  }
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!IsRotationFileName(name, prefix)) {
      continue;
    }
    std::string path = dir_path + name;
    if (IsRegularFile(path)) {
      paths.push_back(std::move(path));
    }
  }
  closedir(dir);
  return paths;
}

bool DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    fprintf(stderr, "Failed to delete: %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// rotation_index_ starts at the highest index, so a plain stream keeps num_files files; a count of
// 0 is treated as 1.
FileRotatingStream::FileRotatingStream(const std::string& dir_path,
                                       const std::string& file_prefix,
                                       size_t max_file_size,
                                       size_t num_files)
    : dir_path_(AddTrailingSlash(dir_path)),
      file_prefix_(file_prefix),
      // A zero limit would make every write a zero-byte rotation, and
      // WriteAll would loop for ever.
      max_file_size_(std::max<size_t>(max_file_size, 1)),
      rotation_index_(std::max<size_t>(num_files, 1) - 1) {
  num_files = std::max<size_t>(num_files, 1);
  // Padding every index to the width of the highest keeps the names sortable as strings: 12 files
  // give _00 through _11, which the reader's sort relies on.
  const int width = static_cast<int>(DecimalDigits(num_files - 1));
  file_names_.reserve(num_files);
  for (size_t i = 0; i < num_files; ++i) {
    char suffix[32];
    snprintf(suffix, sizeof(suffix), "_%0*zu", width, i);
    file_names_.push_back(dir_path_ + file_prefix_ + suffix);
  }
}

FileRotatingStream::~FileRotatingStream() = default;

StreamState FileRotatingStream::GetState() const {
  return file_.is_open() ? SS_OPEN : SS_CLOSED;
}

StreamResult FileRotatingStream::Read(void* buffer, size_t buffer_len,
                                      size_t* read, int* error) {
  (void)buffer;
  (void)buffer_len;
  (void)read;
  (void)error;
  // The writing stream does not read; every call reports end of stream.
  return SR_EOS;
}

StreamResult FileRotatingStream::Write(const void* data, size_t data_len,
                                       size_t* written, int* error) {
  (void)error;
  if (!file_.is_open()) {
    fprintf(stderr, "Open() must be called before Write.\n");
    return SR_ERROR;
  }
  // A write is cut at the file's remaining room and reports only that count, so callers must loop
  // on *written. With a 100-byte limit, 90 bytes used and 30 offered, 10 bytes are written and the
  // file rotates.
  const size_t remaining = max_file_size_ - current_bytes_written_;
  const size_t write_length = std::min(data_len, remaining);
  if (!file_.Write(data, write_length)) {
    return SR_ERROR;
  }
  if (disable_buffering_ && !file_.Flush()) {
    return SR_ERROR;
  }
  current_bytes_written_ += write_length;
  if (written) {
    *written = write_length;
  }
  // Rotating as soon as the file fills means the next Write, if reopening succeeded, starts on an
  // empty file.
  if (current_bytes_written_ >= max_file_size_) {
    RotateFiles();
  }
  return SR_SUCCESS;
}

bool FileRotatingStream::Flush() {
  if (!file_.is_open()) {
    return false;
  }
  return file_.Flush();
}

void FileRotatingStream::Close() {
  CloseCurrentFile();
}

bool FileRotatingStream::Open() {
  // Every existing file of the set is deleted first, whatever index it carries, so earlier logs
  // under this prefix do not survive a new Open.
  for (const std::string& path : ListRotationFiles(dir_path_, file_prefix_)) {
    DeleteFile(path);
  }
  return OpenCurrentFile();
}

// After this every Write flushes, so the data reaches the file before Write returns.
bool FileRotatingStream::DisableBuffering() {
  disable_buffering_ = true;
  return Flush();
}

std::string FileRotatingStream::GetFilePath(size_t index) const {
  return file_names_[index];
}

// The clamp to 1 keeps the zero-size endless write loop from arising after construction too.
void FileRotatingStream::SetMaxFileSize(size_t size) {
  max_file_size_ = std::max<size_t>(size, 1);
}

bool FileRotatingStream::OpenCurrentFile() {
  CloseCurrentFile();
  const std::string& path = file_names_[current_file_index_];
  int error = 0;
  file_ = vrtc::FileWrapper::OpenWriteOnly(path, &error);
  // On failure file_ stays closed, so later Writes return SR_ERROR until an open succeeds.
  if (!file_.is_open()) {
    fprintf(stderr, "Failed to open: %s Error: %d\n", path.c_str(), error);
    return false;
  }
  return true;
}

void FileRotatingStream::CloseCurrentFile() {
  if (!file_.is_open()) {
    return;
  }
  // The count is reset only when a file was open, so the byte budget starts from zero with each
  // new file.
  current_bytes_written_ = 0;
  file_.Close();
}

void FileRotatingStream::RotateFiles() {
  CloseCurrentFile();
  // Make room at the rotation index, then shift every younger file up by one
  // so that index 0 is free for the fresh file.
  const std::string& oldest = file_names_[rotation_index_];
  // With a single file the rotation index is 0: that file is deleted and reopened, and the loop
  // below does not run.
  if (IsFile(oldest)) {
    DeleteFile(oldest);
  }
  // Moving from the highest index down keeps each rename target free. With three files, _2 was
  // deleted, then _1 becomes _2 and _0 becomes _1. A failed rename is only reported, and rotation
  // goes on.
  for (size_t i = rotation_index_; i > 0; --i) {
    const std::string& from = file_names_[i - 1];
    const std::string& to = file_names_[i];
    if (IsFile(from) && rename(from.c_str(), to.c_str()) != 0) {
      fprintf(stderr, "Failed to move: %s to %s\n", from.c_str(), to.c_str());
    }
  }
  // OnRotation runs after the new file is open and its byte count is reset, so a size change made
  // there applies to the fresh file.
  OpenCurrentFile();
  OnRotation();
}

// For a 10 MiB budget the first file gets 5 MiB and there are 5 + 1 = 6 files; for 4 MiB it gets 2
// MiB and there are 2 + 1 = 3 files.
CallSessionFileRotatingStream::CallSessionFileRotatingStream(
    const std::string& dir_path,
    size_t max_total_log_size)
    : FileRotatingStream(dir_path,
                         kCallSessionLogPrefix,
                         max_total_log_size / 2,
                         GetNumRotatingLogFiles(max_total_log_size) + 1),
      max_total_log_size_(max_total_log_size) {}

CallSessionFileRotatingStream::~CallSessionFileRotatingStream() = default;

void CallSessionFileRotatingStream::OnRotation() {
  ++num_rotations_;
  // With three files, the second rotation puts the first file at index 2, the top, and the
  // rotation index then drops to 1.
  if (num_rotations_ == 1) {
    // The first file, the beginning of the call, took half of the total;
    // the rest is shared by smaller files.
    SetMaxFileSize(GetRotatingLogSize(max_total_log_size_));
  } else if (num_rotations_ == GetNumFiles() - 1) {
    // The first file has reached the highest index: from now on rotation
    // stops one short of it, so it is never deleted.
    SetRotationIndex(GetRotationIndex() - 1);
  }
}

size_t CallSessionFileRotatingStream::GetRotatingLogSize(
    size_t max_total_log_size) {
  constexpr size_t kLargeLogThreshold = 6 * kMiB;
  // Budgets of 6 MiB or more use 1 MiB files; smaller ones use a quarter of the budget, so 4 MiB
  // gives 1 MiB files.
  return max_total_log_size >= kLargeLogThreshold ? 1 * kMiB
                                                  : max_total_log_size / 4;
}

size_t CallSessionFileRotatingStream::GetNumRotatingLogFiles(
    size_t max_total_log_size) {
  // Half of the total goes to the first file, the other half to files of
  // GetRotatingLogSize() each.
  constexpr size_t kLargeLogThreshold = 6 * kMiB;
  // Large budgets fit total / 2 MiB files of 1 MiB into the second half, so 10 MiB gives 5.
  // Smaller budgets always use 2 files of a quarter each.
  return max_total_log_size >= kLargeLogThreshold
             ? max_total_log_size / (2 * kMiB)
             : 2;
}

FileRotatingStreamReader::FileRotatingStreamReader(
    const std::string& dir_path,
    const std::string& file_prefix)
    : file_names_(ListRotationFiles(AddTrailingSlash(dir_path), file_prefix)) {
  // Indices are zero-padded, so descending name order is highest index
  // first, which is oldest first.
  std::sort(file_names_.begin(), file_names_.end(),
            std::greater<std::string>());
}

FileRotatingStreamReader::~FileRotatingStreamReader() = default;

// Files that cannot be stat'ed, such as ones deleted since the list was built, are skipped. The
// list is fixed at construction, so files created later are not counted.
size_t FileRotatingStreamReader::GetSize() const {
  size_t total = 0;
  for (const std::string& path : file_names_) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      total += static_cast<size_t>(st.st_size);
    }
  }
  return total;
}

// Fills buffer oldest file first, until size bytes are copied or a file fails to open, which ends
// the read early. The return value is the byte count actually copied.
size_t FileRotatingStreamReader::ReadAll(void* buffer, size_t size) const {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  for (const std::string& path : file_names_) {
    if (done >= size) {
      break;
    }
    vrtc::FileWrapper file = vrtc::FileWrapper::OpenReadOnly(path);
    if (!file.is_open()) {
      break;
    }
    done += file.Read(out + done, size - done);
  }
  return done;
}

CallSessionFileRotatingStreamReader::CallSessionFileRotatingStreamReader(
    const std::string& dir_path)
    : FileRotatingStreamReader(dir_path, kCallSessionLogPrefix) {}

}  // namespace rtc
