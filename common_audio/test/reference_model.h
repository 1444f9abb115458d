// Runs the integer reference models of tools/audio_quality/spl_reference.py
// over cases a test builds, and the fixture kit's tool checks.
//
//   test::ReferenceCases cases;
//   cases.Add("sqrt", {}, values);
//   std::vector<std::vector<int64_t>> expected;
//   ASSERT_TRUE(test::RunReferenceModel(cases, &expected));
//
// Under CI=true a missing outside tool is a failure, not a skip:
//   if (!test::ToolAvailable("sox")) { TOOL_MISSING_SKIP_OR_FAIL("sox"); }
#ifndef COMMON_AUDIO_TEST_REFERENCE_MODEL_H_
#define COMMON_AUDIO_TEST_REFERENCE_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/tool_check.h"

namespace test {

class ReferenceCases {
 public:
  template <typename T>
  void Add(const std::string& routine, const std::vector<int>& parameters,
           const std::vector<T>& data) {
    text_ += routine;
    for (int p : parameters)
      text_ += " " + std::to_string(p);
    text_ += "\n";
    for (size_t i = 0; i < data.size(); ++i)
      text_ += (i ? " " : "") + std::to_string(static_cast<int64_t>(data[i]));
    text_ += "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// True when /usr/bin/python3 ran the model; one output vector per case.
// On failure `error` holds the model's output.
bool RunReferenceModel(const ReferenceCases& cases, std::vector<std::vector<int64_t>>* outputs,
                       std::string* error);

// Whether `tool` (or a Python module "python3:<module>") can be used.
bool ToolAvailable(const std::string& tool);

}  // namespace test

#define TOOL_MISSING_SKIP_OR_FAIL(tool) NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << (tool))

#endif  // COMMON_AUDIO_TEST_REFERENCE_MODEL_H_
