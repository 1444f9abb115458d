/*
 * Writes a test's ReferenceCases text to a file in a temporary folder, runs the reference script
 * on it with /usr/bin/python3 through the shell, and parses each output line into one row of
 * integers. ToolAvailable probes either a Python module import or a tool found by FindTool.
 */
#include "common_audio/test/reference_model.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test/run_command.h"
#include "test/temp_dir.h"

namespace test {

bool RunReferenceModel(const ReferenceCases& cases, std::vector<std::vector<int64_t>>* outputs,
                       std::string* error) {
  TempDir dir;
  const std::string input = dir.path() + "/cases.txt";
  {
    std::ofstream file(input);
    file << cases.text();
  }
  const CommandResult result =
      RunCommand("/usr/bin/python3 " + ShellQuoted(NORVANE_SPL_REFERENCE_SCRIPT) + " " +
                 ShellQuoted(input) + " 2>&1");
  // Because of 2>&1, error receives stdout and stderr together; outputs is left as it was.
  if (result.exit_status != 0) {
    *error = result.output;
    return false;
  }
  outputs->clear();
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::vector<int64_t> row;
    int64_t v = 0;
    // Parsing of a line stops at the first token that is not an integer, and a blank line yields
    // an empty row.
    while (values >> v)
      row.push_back(v);
    outputs->push_back(row);
  }
  return true;
}

bool ToolAvailable(const std::string& tool) {
  const std::string prefix = "python3:";
  // For "python3:numpy" this tries "import numpy" and reports whether the import succeeded.
  if (tool.compare(0, prefix.size(), prefix) == 0) {
    return RunCommand("/usr/bin/python3 -c 'import " + tool.substr(prefix.size()) +
                      "' >/dev/null 2>&1")
               .exit_status == 0;
  }
  return !FindTool(tool).empty();
}

}  // namespace test
