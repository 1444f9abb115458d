// A fresh temporary directory for one test, under $TMPDIR (or /tmp when it is
// unset), removed with everything in it when the object goes out of scope.
//
//   test::TempDir dir;
//   ASSERT_TRUE(dir.ok());
//   const std::string log = dir.path() + "/events.log";
//
//   // A temporary file with given content, removed with the directory:
//   const std::string input = dir.WriteFile("input.txt", "v=0\r\n");
//
//   // Any file's whole content ("" when it cannot be read):
//   const std::string script = test::ReadWholeFile(MODEL_DIR "/model.py");
#ifndef TEST_TEMP_DIR_H_
#define TEST_TEMP_DIR_H_

#include <string>

namespace test {

// The directory temporary files go to: $TMPDIR when set and non-empty,
// otherwise "/tmp". Never ends in '/'.
std::string TempRoot();

// The whole content of `path`; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

class TempDir {
 public:
  // `prefix` names the directory ("<prefix>_XXXXXX") so leftovers from a
  // crashed test can be told apart.
  explicit TempDir(const std::string& prefix = "norvane_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the directory could not be made; path() is empty then.
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Writes `content` to `name` inside the directory and returns its full
  // path, or "" on failure.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace test

#endif  // TEST_TEMP_DIR_H_
