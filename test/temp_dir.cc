/*
 * Makes uniquely named temporary directories with mkdtemp and deletes each one, with everything
 * below it, when its TempDir is destroyed. It also writes and reads whole files through raw
 * descriptors. TempRoot picks the parent folder from TMPDIR, which both TempDir and callers
 * building messages rely on.
 */
#include "test/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace test {
namespace {

// Removes `path` and, for a directory, everything below it. Links are removed,
// never followed.
void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat is used rather than stat, so a symbolic link is seen as a link and unlinked instead of
  // followed into its target.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // All names are collected and the handle closed before anything is removed, so the listing is
    // never read while its entries are being deleted.
    std::vector<std::string> children;
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") children.push_back(path + "/" + name);
      }
      closedir(dir);
    }
    for (const std::string& child : children) RemoveTree(child);
    // Errors are not reported; anything that could not be removed stays in place, and so does its
    // parent directory.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

std::string TempRoot() {
  const char* env = getenv("TMPDIR");
  std::string root = (env != nullptr && env[0] != '\0') ? env : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = TempRoot() + "/" + prefix + "_XXXXXX";
  // mkdtemp replaces the six X's in the buffer itself. On failure path_ stays empty and ok() is
  // false.
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string content;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) > 0) content.append(chunk, static_cast<size_t>(n));
  close(fd);
  return content;
}

std::string TempDir::WriteFile(const std::string& name,
                               const std::string& content) const {
  if (path_.empty()) return "";
  const std::string file = path_ + "/" + name;
  // O_TRUNC replaces a file of the same name; mode 0600 keeps the file private to the user.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    // After a short write the loop continues from where it stopped; a write of zero bytes or an
    // error ends the loop.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
  // A partly written file is left in the directory and goes away only when the directory is
  // removed.
  return written == content.size() ? file : "";
}

}  // namespace test
