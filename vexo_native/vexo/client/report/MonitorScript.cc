/*
 * Evaluates monitor rules against one statistics row of string items. evaluate walks rules_ in
 * order and checks each rule's conditions with evaluateCondition, stopping at the first false one.
 * When all of a rule's conditions hold, replaceParam resolves its three parameter templates
 * through paramIndex_ before scriptFunction_ receives the event. Any error ends evaluate at once
 * with false: later rules are not run, but events already delivered for earlier rules stand.
 */
#include "vexo_native/vexo/client/report/MonitorScript.h"

#include <errno.h>
#include <stdlib.h>

#include <cmath>
#include <exception>

#include "rtc_base/logging.h"

namespace vexo {
namespace client {
namespace report {
namespace {

// The text read as std::stod reads it: leading blanks, a number, the rest
// ignored; false when there is no number or it is out of range.
bool ToDouble(const std::string& text, double* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // errno is cleared first because strtod sets it only on failure; a leftover ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const double value = strtod(begin, &end);
  // For example, "2.5kb" gives 2.5 with end left at 'k', while "" or "abc" leave end at begin and
  // return false.
  if (end == begin || errno == ERANGE) return false;
  *out = value;
  return true;
}

}  // namespace

int32_t MonitorScript::evaluateCondition(const Condition& condition,
                                         const std::vector<std::string>& params, bool& result) {
  // result is false on every non-zero return and for an invalid condition, so callers never see a
  // stale value.
  result = false;
  // An invalid condition is not an error: status 0 with result false makes its rule fail quietly.
  if (!condition.valid) return 0;
  // The index is checked before the operator, so an out-of-range index reports kIndexOutOfRange
  // even when the operator is unknown.
  if (condition.index < 0 || static_cast<size_t>(condition.index) >= params.size()) {
    return kIndexOutOfRange;
  }
  const std::string& item = params[static_cast<size_t>(condition.index)];
  const std::string& op = condition.op;
  // "==" compares the text exactly, with no number parsing, so "1.0" == "1" is false.
  if (op == "==") {
    result = item == condition.value;
    return 0;
  }
  if (op != ">" && op != ">=" && op != "<" && op != "<=" && op != "=") return kUnknownOperator;
  double a = 0, b = 0;
  // Both sides must parse as numbers; an empty item or text such as "abc" gives kNotANumber.
  if (!ToDouble(item, &a) || !ToDouble(condition.value, &b)) return kNotANumber;
  if (op == ">") result = a > b;
  if (op == ">=") result = a >= b;
  if (op == "<") result = a < b;
  if (op == "<=") result = a <= b;
  // Values match within 0.00001: "1.000001" and "1" differ by 0.000001 and match, while "1.0001"
  // differs by 0.0001 and does not.
  if (op == "=") result = std::fabs(a - b) < 0.00001;
  return 0;
}

bool MonitorScript::replaceParam(const std::vector<std::string>& params, const std::string& templ,
                                 std::string& out) const {
  try {
    // Empty text and text without a leading '$' are copied as literals, so an unset template gives
    // an empty parameter.
    if (templ.empty() || templ[0] != '$') {
      out = templ;
      return true;
    }
    const std::string name = templ.substr(1);
    // "$" alone names nothing and fails. On every failure `out` is left as it was.
    if (name.empty()) return false;
    const auto found = paramIndex_.find(name);
    if (found == paramIndex_.end()) return false;
    // The index must fall inside this row; a negative or too-large index fails instead of reading
    // out of bounds.
    if (found->second < 0 || static_cast<size_t>(found->second) >= params.size()) return false;
    out = params[static_cast<size_t>(found->second)];
    return true;
  } catch (const std::exception&) {
    RTC_LOG(LS_ERROR) << "replaceParam failed param:" << templ;
    return false;
  }
}

bool MonitorScript::evaluate(const std::vector<std::string>& params) {
  // Having no rules is an error, not a vacuous success.
  if (rules_.empty()) {
    RTC_LOG(LS_ERROR) << "[error] script evaluate empty";
    return false;
  }
  try {
    for (const Rule& rule : rules_) {
      // A rule with no conditions is an error rather than a rule that always holds.
      if (rule.conditions.empty()) {
        RTC_LOG(LS_ERROR) << "[error] script evaluate error line:" << rule.line;
        return false;
      }
      bool holds = true;
      for (const Condition& condition : rule.conditions) {
        bool result = false;
        if (evaluateCondition(condition, params, result) != 0) {
          RTC_LOG(LS_ERROR) << "[error] script evaluate error line:" << rule.line;
          return false;
        }
        // The first false condition ends this rule, so later conditions are not checked, even ones
        // that would report an error.
        if (!result) {
          holds = false;
          break;
        }
      }
      // Without a callback the conditions are still checked, so errors are still reported, but the
      // templates are not resolved.
      if (!holds || !scriptFunction_) continue;
      ScriptEvent event;
      event.eventType = rule.eventType;
      const std::string* templates[] = {&rule.param0, &rule.param1, &rule.param2};
      std::string* outs[] = {&event.param0, &event.param1, &event.param2};
      // All three templates are resolved before the callback runs, so a bad template means no
      // event for this rule and no later rules run.
      for (int i = 0; i < 3; ++i) {
        if (!replaceParam(params, *templates[i], *outs[i])) {
          RTC_LOG(LS_ERROR) << "[error] script replaceParam failed param" << i
                            << " :" << *templates[i];
          return false;
        }
      }
      scriptFunction_(event);
    }
    return true;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "[error] ScriptParser evaluate exception:" << e.what();
    return false;
  }
}

}  // namespace report
}  // namespace client
}  // namespace vexo
