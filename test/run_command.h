// Runs an outside tool from a test and hands back what it printed, for
// checking the code under test against a reference (Python, openssl, tshark).
//
//   test::CommandResult r = test::RunCommand("/usr/bin/getconf _NPROCESSORS_ONLN");
//   ASSERT_EQ(r.exit_status, 0);
//
//   EXPECT_EQ(test::RunPythonScript(kCheckScript, cases).output, "OK\n");
//
// Commands go through /bin/sh, so they may redirect ("2>&1") and pipe; they
// are the test's own fixed text, never input from outside, with any path in
// them quoted by ShellQuoted.
#ifndef TEST_RUN_COMMAND_H_
#define TEST_RUN_COMMAND_H_

#include <string>

namespace test {

struct CommandResult {
  // The command's exit code; -1 when it could not be started or did not
  // exit normally (killed by a signal), so 0 always means success.
  int exit_status = -1;
  // Everything it wrote to standard output.
  std::string output;
};

CommandResult RunCommand(const std::string& command);

// `text` as one shell word, whatever it holds: for paths put into a command
// (temporary files live under $TMPDIR, which may hold blanks or quotes).
std::string ShellQuoted(const std::string& text);

// Runs `script` with /usr/bin/python3, passing the path of a temporary file
// holding `input` as its first argument. Standard error is merged into the
// output, so a failing script shows its traceback in the test's message. Both
// temporary files are removed before returning.
CommandResult RunPythonScript(const std::string& script, const std::string& input);

// The full path of `tool` found on PATH or in the sbin folders (servers live
// there and a user's PATH often leaves them out); `tool` itself when it is an
// executable path; "" when absent.
std::string FindTool(const std::string& tool);

}  // namespace test

#endif  // TEST_RUN_COMMAND_H_
