/*
 * Stateless text, time and file helpers. Version comparison reads the pieces that SplitNonEmpty
 * keeps from SplitString: SplitString keeps empty pieces and SplitNonEmpty drops them. The two
 * file functions call POSIX directly and report through return codes or the log.
 */
#include "vexo_native/vexo/client/signal/signal-sdp-utils.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <exception>
#include <memory>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace vexo {
namespace client {
namespace signal {

namespace {

// atoi's reading (leading digits, none give 0) without its undefined
// behaviour on overflow: out-of-range values saturate.
int64_t AtoiLike(const std::string& text) {
  // strtoll saturates on overflow and the clamp then narrows the value to int range, so
  // "99999999999" reads as INT_MAX and still compares as greater.
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

int32_t CompareIntText(const std::string& a, const std::string& b) {
  // stoi throws on text without a number and on out-of-range values, and both cases read as 0, so
  // "99999999999" equals "0".
  auto read = [](const std::string& text) {
    try {
      return std::stoi(text, nullptr, 10);
    } catch (const std::exception&) {
      return 0;
    }
  };
  const int x = read(a);
  const int y = read(b);
  if (x == y) return 0;
  return x > y ? 1 : -1;
}

int32_t CompareVersion(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  std::vector<std::string> left;
  std::vector<std::string> right;
  SplitNonEmpty(left, a, ".");
  SplitNonEmpty(right, b, ".");
  // Missing pieces read as 0 and a fifth piece is ignored, so "2.1" equals "2.1.0". "1..2" equals
  // "1.2" because its empty piece was already dropped.
  for (size_t i = 0; i < 4; ++i) {
    const int64_t x = i < left.size() ? AtoiLike(left[i]) : 0;
    const int64_t y = i < right.size() ? AtoiLike(right[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t position = 0;
  while (true) {
    const size_t found = text.find_first_of(delimiters, position);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(position));
      return pieces;
    }
    pieces.push_back(text.substr(position, found - position));
    // Delimiters are single characters, so the scan resumes one past each. A trailing delimiter
    // adds a final empty piece: "a." gives {"a", ""}.
    position = found + 1;
  }
}

int32_t SplitNonEmpty(std::vector<std::string>& output, const std::string& text,
                      const std::string& delimiters) {
  if (text.empty() || delimiters.empty()) return 0;
  int32_t appended = 0;
  for (std::string& piece : SplitString(text, delimiters)) {
    if (piece.empty()) continue;
    output.push_back(std::move(piece));
    ++appended;
  }
  return appended;
}

std::string StringReplaceAll(const std::string& text, const std::string& search,
                             const std::string& replacement) {
  if (text.empty()) return std::string();
  // An empty search text matches everywhere and would never finish.
  if (search.empty()) return text;
  std::string result = text;
  size_t position = 0;
  while ((position = result.find(search, position)) != std::string::npos) {
    result.replace(position, search.size(), replacement);
    // Skipping past the inserted text keeps a replacement that contains `search` from being
    // rescanned, so "aaa" with "a" to "aa" ends as six a's.
    position += replacement.size();
  }
  return result;
}

std::string GetSecondDotField(const std::string& text) {
  const std::vector<std::string> pieces = SplitString(text, ".");
  // Three pieces give "" although a second piece exists, and "a..c.d" gives its empty second
  // piece.
  return pieces.size() < 4 ? std::string() : pieces[1];
}

int64_t CurrentTimeMillis() { return rtc::WallClockMicros() / 1000; }

std::string CurrentTimeMillisString() { return std::to_string(CurrentTimeMillis()); }

int32_t CreateDirectories(const std::string& path) {
  if (access(path.c_str(), F_OK) == 0) return 1;
  const size_t separator = path.find_last_of("/\\");
  // For a path directly under "/" the recursion reaches the empty prefix, which neither exists nor
  // has a separator, so creation fails.
  if (separator == std::string::npos) return -1;
  // Either separator splits the path here, but mkdir sees the whole text, so "a/b\c" first makes
  // "a/b" and then an entry named "b\c" inside "a".
  if (CreateDirectories(path.substr(0, separator)) == -1) return -1;
  return mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

void deleteFilesOlderThanDays(const std::string& directory, int32_t dayCount) {
  RTC_LOG(LS_INFO) << "deleteFilesOlderThanDays:" << directory << " dayCount:" << dayCount;
  // A negative count would put the cut-off in the future and delete
  // everything.
  if (dayCount < 0) {
    RTC_LOG(LS_ERROR) << "deleteFilesOlderThanDays refuses dayCount:" << dayCount;
    return;
  }
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) {
    RTC_LOG(LS_ERROR) << "Failed to open directory: " << directory;
    return;
  }
  try {
    // dayCount 5 puts the cut-off 432000 seconds back. The 64-bit arithmetic keeps large counts
    // from overflowing.
    const int64_t cutoff = static_cast<int64_t>(time(nullptr)) - int64_t{dayCount} * 86400;
    while (struct dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = directory + "/" + name;
      struct stat info;
      // lstat reports a symbolic link itself, so links fail S_ISREG and stay.
      if (lstat(path.c_str(), &info) != 0) {
        RTC_LOG(LS_ERROR) << "Failed to stat file:" << path;
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      // Files modified at or after the cut-off stay. With 0 the test is skipped, so even
      // future-dated files are deleted.
      if (dayCount != 0 && static_cast<int64_t>(info.st_mtime) >= cutoff) continue;
      if (unlink(path.c_str()) != 0) {
        RTC_LOG(LS_ERROR) << "Failed to delete file: " << path;
      }
    }
  } catch (const std::exception&) {
    RTC_LOG(LS_ERROR) << "deleteFilesOlderThanDays err:" << "std::exception";
  }
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
