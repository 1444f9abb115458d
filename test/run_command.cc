#include "test/run_command.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

// A file under /tmp holding `content`, removed when this goes out of scope.
class TempFile {
 public:
  TempFile(const char* prefix, const std::string& content) {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return;
    path_ = pattern;
    size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = write(fd, content.data() + written, content.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    ok_ = written == content.size();
    close(fd);
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

CommandResult RunPythonScript(const std::string& script, const std::string& input) {
  const TempFile script_file("norvane_test_script", script);
  const TempFile input_file("norvane_test_input", input);
  if (!script_file.ok() || !input_file.ok()) {
    CommandResult failed;
    failed.output = "<could not write the script or its input to /tmp>";
    return failed;
  }
  // mkstemp names hold only the prefix and [A-Za-z0-9], so they need no quoting.
  return RunCommand("/usr/bin/python3 " + script_file.path() + " " + input_file.path() + " 2>&1");
}

}  // namespace test
