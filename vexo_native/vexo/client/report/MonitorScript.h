// Monitor scripts: rules over the items of a statistics row, each a
// conjunction of comparisons, that raise an event with up to three
// parameters when they hold.
//
//   MonitorScript script;
//   MonitorScript::Rule rule;
//   rule.conditions.push_back({true, 111, "cpuLoad", ">", "0.9"});
//   rule.eventType = "highLoad";
//   rule.param0 = "$cpuLoad";          // the row's item named cpuLoad
//   rule.param1 = "literal";
//   rule.line = "cpuLoad > 0.9 -> highLoad($cpuLoad, literal)";
//   script.setRules({rule});
//   script.setParamIndex({{"cpuLoad", 111}});
//   script.setScriptFunction([](const MonitorScript::ScriptEvent& e) { ... });
//   bool ok = script.evaluate(row);    // false on any error, logged
//
// There is no text form of rules: callers build them as records.
#ifndef VEXO_CLIENT_REPORT_MONITORSCRIPT_H_
#define VEXO_CLIENT_REPORT_MONITORSCRIPT_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexo {
namespace client {
namespace report {

class MonitorScript {
 public:
  struct Condition {
    bool valid = false;  // an invalid condition is false
    int32_t index = -1;  // of the row item compared
    std::string name;    // the item's name, for readers
    std::string op;      // ">", ">=", "<", "<=", "=", "=="
    std::string value;
  };
  struct Rule {
    std::vector<Condition> conditions;
    std::string eventType;
    // "$name" names a row item (through the parameter index); any other text
    // is used literally.
    std::string param0, param1, param2;
    std::string line;  // the rule's source, for error logs
  };
  struct ScriptEvent {
    std::string eventType, param0, param1, param2;
  };

  // Condition statuses.
  static constexpr int32_t kIndexOutOfRange = -1;
  static constexpr int32_t kUnknownOperator = -3;
  static constexpr int32_t kNotANumber = -4;

  void setRules(std::vector<Rule> rules) { rules_ = std::move(rules); }
  void setScriptFunction(std::function<void(const ScriptEvent&)> f) { scriptFunction_ = f; }
  void setParamIndex(std::unordered_map<std::string, int32_t> index) {
    paramIndex_ = std::move(index);
  }

  // Runs every rule in order; false (logged) on any error.
  bool evaluate(const std::vector<std::string>& params);
  // Resolves one parameter template into `out`.
  bool replaceParam(const std::vector<std::string>& params, const std::string& templ,
                    std::string& out) const;
  // 0 with `result`, or a negative status.
  static int32_t evaluateCondition(const Condition& condition,
                                   const std::vector<std::string>& params, bool& result);

 private:
  std::vector<Rule> rules_;
  std::function<void(const ScriptEvent&)> scriptFunction_;
  std::unordered_map<std::string, int32_t> paramIndex_;
};

}  // namespace report
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_REPORT_MONITORSCRIPT_H_
