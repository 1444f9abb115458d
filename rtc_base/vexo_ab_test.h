// The A/B tests the SDK can take part in, and the current assignment.
//
// ABTestManager::ABTestName fixes the names and their order: the signalling
// client describes test i of the configuration manager's per-test state list
// with name i, so positions never change; new tests take the placeholder slots.
// The configuration manager hands over each new assignment wholesale.
//
//   const std::string& name = ABTestManager::ABTestName[4];   // "enable_mas"
//   ABTestManager::GetInstance().SetABTests({{"enable_mas", true}});
#ifndef RTC_BASE_VEXO_AB_TEST_H_
#define RTC_BASE_VEXO_AB_TEST_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

class ABTestManager {
 public:
  // The twenty test names; the position is the test's index.
  static const std::vector<std::string> ABTestName;

  // The process-wide manager, built by a static initialiser.
  static ABTestManager& GetInstance();

  ABTestManager() = default;
  ABTestManager(const ABTestManager&) = delete;
  ABTestManager& operator=(const ABTestManager&) = delete;

  // Marks the assignment as received and, when every name is one of
  // ABTestName, replaces the current assignment with `tests`. An assignment
  // naming any other test is refused as a whole (logged at error severity,
  // false returned) and the previous assignment stays.
  bool SetABTests(const std::map<std::string, bool>& tests);

  // A copy of the current assignment; empty until the first accepted one.
  std::map<std::string, bool> GetABTests() const;
  // Whether any assignment, accepted or refused, has been handed over.
  bool AreTestsSet() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> tests_;
  bool tests_set_ = false;
};

#endif  // RTC_BASE_VEXO_AB_TEST_H_
