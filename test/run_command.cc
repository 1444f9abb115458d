/*
 * Runs shell commands through popen and collects what they print, quotes text as one shell word,
 * runs Python scripts through temporary files, and looks for executables on PATH and in the sbin
 * folders. RunPythonScript combines the others: TempDir holds its two files, ShellQuoted makes
 * their paths safe inside the command line, and RunCommand runs it.
 */
#include "test/run_command.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test/temp_dir.h"

namespace test {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot appear inside single quotes, so each one ends the quoted run, adds
      // an escaped quote and reopens: a'b becomes 'a'\''b'.
      quoted += "'\\''";  // close, an escaped quote, reopen
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  // When popen fails, exit_status stays -1 and output stays empty.
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose failing or a child killed by a signal both leave exit_status at -1.
  if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

CommandResult RunPythonScript(const std::string& script, const std::string& input) {
  const TempDir dir("norvane_test_script");
  // The files are removed by dir's destructor on return, after RunCommand has finished with them.
  const std::string script_path = dir.ok() ? dir.WriteFile("script.py", script) : "";
  const std::string input_path = dir.ok() ? dir.WriteFile("input", input) : "";
  if (script_path.empty() || input_path.empty()) {
    CommandResult failed;
    failed.output = "<could not write the script or its input to " + TempRoot() + ">";
    return failed;
  }
  return RunCommand("/usr/bin/python3 " + ShellQuoted(script_path) + " " + ShellQuoted(input_path) +
                    " 2>&1");
}

std::string FindTool(const std::string& tool) {
  // A name with a slash is checked as given and never searched for.
  if (tool.find('/') != std::string::npos) return access(tool.c_str(), X_OK) == 0 ? tool : "";
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // The sbin folders go last, so a match on PATH wins.
  dirs += ":/usr/sbin:/sbin";
  size_t start = 0;
  // The comparison uses <= so the entry after the last colon is still read; the loop ends once
  // start passes the end.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // An empty entry, as from "::", is skipped rather than read as the current directory.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace test
