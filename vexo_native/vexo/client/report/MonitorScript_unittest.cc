/*
 * Tests MonitorScript's condition statuses, its template resolution and its rule evaluation, then
 * EventMonitor through its public calls. The EventMonitor tests cover the row-size check that
 * scripts switch on, the built-in CPU frequency rule, and the forwarding of rows to the script.
 * Script tests collect events into local vectors through setScriptFunction and check logged text
 * with ScopedLogCapture. EventMonitor gets a key lookup and a microsecond clock, and the tests
 * move time by changing now_us between calls.
 */
#include "vexo_native/vexo/client/report/MonitorScript.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/report/event-report.h"

namespace vexo {
namespace client {
namespace report {
namespace {

// Builds a valid condition; name stays empty because evaluateCondition never reads it.
MonitorScript::Condition Cond(int32_t index, const std::string& op, const std::string& value) {
  MonitorScript::Condition c;
  c.valid = true;
  c.index = index;
  c.op = op;
  c.value = value;
  return c;
}

TEST(MonitorScriptConditionTest, OperatorsAndStatuses) {
  // Status -3 is kUnknownOperator and -4 is kNotANumber; "!=" is not a supported operator, and ""
  // cannot parse as a number.
  struct Case {
    std::string item, op, value;
    int32_t status;
    bool result;
  } cases[] = {
      {"2", ">", "1", 0, true},          {"1", ">", "1", 0, false},
      {"1", ">=", "1", 0, true},         {"0.5", ">=", "1", 0, false},
      {"0.5", "<", "1", 0, true},        {"1", "<", "1", 0, false},
      {"1", "<=", "1", 0, true},         {"2", "<=", "1", 0, false},
      {"1.000001", "=", "1", 0, true},   {"1.0001", "=", "1", 0, false},
      {"1.0", "==", "1", 0, false},      {"abc", "==", "abc", 0, true},
      {"abc", ">", "1", -4, false},      {"1", ">", "x", -4, false},
      {"1", "!=", "1", -3, false},       {"", "<", "1", -4, false},
      {"2.5kb", ">", "2", 0, true},  // read as std::stod reads it
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value proves that the call wrote `result`.
    bool result = !c.result;
    EXPECT_EQ(MonitorScript::evaluateCondition(Cond(0, c.op, c.value), {c.item}, result),
              c.status)
        << c.item << " " << c.op << " " << c.value;
    EXPECT_EQ(result, c.result) << c.item << " " << c.op << " " << c.value;
  }
  // result starts true, so the invalid case shows that it is reset to false.
  bool result = true;
  MonitorScript::Condition invalid = Cond(0, ">", "1");
  invalid.valid = false;
  EXPECT_EQ(MonitorScript::evaluateCondition(invalid, {"5"}, result), 0);
  EXPECT_FALSE(result);
  // Index 1 is past the one-item row and -1 is below it; both give kIndexOutOfRange (-1).
  EXPECT_EQ(MonitorScript::evaluateCondition(Cond(1, ">", "1"), {"5"}, result), -1);
  EXPECT_EQ(MonitorScript::evaluateCondition(Cond(-1, ">", "1"), {"5"}, result), -1);
}

TEST(MonitorScriptTest, ReplaceParamResolvesNamesAndKeepsLiterals) {
  MonitorScript script;
  // "far" points past the two-item row and "neg" points below it, so both fail the same way as an
  // unknown name.
  script.setParamIndex({{"load", 1}, {"far", 9}, {"neg", -1}});
  const std::vector<std::string> row = {"a", "0.93"};
  std::string out = "unchanged";
  EXPECT_TRUE(script.replaceParam(row, "$load", out));
  EXPECT_EQ(out, "0.93");
  EXPECT_TRUE(script.replaceParam(row, "literal", out));
  EXPECT_EQ(out, "literal");
  // An empty template is a literal and yields an empty string.
  EXPECT_TRUE(script.replaceParam(row, "", out));
  EXPECT_EQ(out, "");
  for (const char* bad : {"$", "$unknown", "$far", "$neg"}) {
    EXPECT_FALSE(script.replaceParam(row, bad, out)) << bad;
  }
}

TEST(MonitorScriptTest, EvaluateRaisesEventsForHoldingRulesAndStopsAtErrors) {
  MonitorScript script;
  std::vector<MonitorScript::ScriptEvent> events;
  script.setScriptFunction([&](const MonitorScript::ScriptEvent& e) { events.push_back(e); });
  script.setParamIndex({{"load", 1}});
  {
    // No rules are set yet, so evaluate fails before looking at the row.
    test::ScopedLogCapture log;
    EXPECT_FALSE(script.evaluate({"x"}));
    EXPECT_TRUE(log.Contains("[error] script evaluate empty"));
  }
  MonitorScript::Rule holds;
  // Item 0 must equal "audio" and item 1 must exceed 0.8; the row below gives 0.93.
  holds.conditions = {Cond(0, "==", "audio"), Cond(1, ">", "0.8")};
  holds.eventType = "highLoad";
  holds.param0 = "$load";
  holds.param1 = "fixed";
  holds.line = "rule-1";
  MonitorScript::Rule fails = holds;
  fails.conditions = {Cond(0, "==", "video"), Cond(1, ">", "abc")};  // stops at the first
  fails.eventType = "never";
  // evaluate still returns true: the false first condition of `fails` hides the unparsable "abc",
  // so only `holds` raises an event.
  script.setRules({holds, fails});
  ASSERT_TRUE(script.evaluate({"audio", "0.93"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventType, "highLoad");
  EXPECT_EQ(events[0].param0, "0.93");
  EXPECT_EQ(events[0].param1, "fixed");
  // param2 was never set, so its empty literal gives an empty parameter.
  EXPECT_EQ(events[0].param2, "");

  MonitorScript::Rule broken = holds;
  // Comparing 0.93 with "abc" gives kNotANumber.
  broken.conditions = {Cond(1, ">", "abc")};
  broken.line = "broken-line";
  MonitorScript::Rule empty = holds;
  empty.conditions.clear();
  empty.line = "empty-line";
  MonitorScript::Rule badParam = holds;
  // The conditions still hold; only the third template names an unknown item.
  badParam.param2 = "$missing";
  const struct {
    MonitorScript::Rule rule;
    std::string logged;
  } errors[] = {{broken, "[error] script evaluate error line:broken-line"},
                {empty, "[error] script evaluate error line:empty-line"},
                {badParam, "[error] script replaceParam failed param2 :$missing"}};
  for (const auto& e : errors) {
    events.clear();
    // The faulty rule comes first, so an empty events list proves that evaluation stopped before
    // the holding rule.
    script.setRules({e.rule, holds});
    test::ScopedLogCapture log;
    EXPECT_FALSE(script.evaluate({"audio", "0.93"})) << e.logged;
    EXPECT_TRUE(log.Contains(e.logged)) << e.logged;
    EXPECT_TRUE(events.empty()) << e.logged;
  }
}

struct MonitorEvent {
  std::string type, code, name, detail;
};

std::vector<std::string> AudioRow(const std::string& load, const std::string& trend) {
  // The row is as long as EventMonitor expects and blank except for the items these tests read: 13
  // and 14 as set below, 111 as the load and 132 as the trend.
  std::vector<std::string> row(EventMonitorInterface::kRowSize);
  row[13] = "outbound-rtp";
  row[14] = "audio";
  row[111] = load;
  row[132] = trend;
  return row;
}

TEST(EventMonitorTest, RowSizeIsCheckedOnlyWithScripts) {
  // The lookup returns empty for every key, and the clock is fixed at 0.
  EventMonitor monitor([](const std::string&) { return std::string(); }, [] { return 0; });
  {
    test::ScopedLogCapture log;
    // 198 items is one short, but without scripts no size error is logged.
    monitor.monitorStat(std::vector<std::string>(198));
    EXPECT_FALSE(log.Contains("monitorStat error"));
  }
  monitor.setScriptEnabled(true);
  test::ScopedLogCapture log;
  monitor.monitorStat(std::vector<std::string>(198));
  EXPECT_TRUE(log.Contains(
      "monitorStat error - EventMonitor DCHECK eventInfo size:198, which should be: 199"));
  // A row of the right size with no rules is an evaluation failure.
  monitor.evaluate(std::vector<std::string>(199, "v"));
  EXPECT_TRUE(log.Contains("EventMonitor evaluate fail base:v,v,"));
}

TEST(EventMonitorTest, CpuFrequencyRuleHoldsThirtySecondsBeforeUp) {
  int64_t now_us = 1000000;
  // The clock returns now_us, so the test moves time by changing that variable.
  EventMonitor monitor([](const std::string&) { return std::string(); }, [&] { return now_us; });
  std::vector<MonitorEvent> events;
  monitor.setEventFunction([&](const std::string& t, const std::string& c, const std::string& n,
                               const std::string& d) { events.push_back({t, c, n, d}); });
  monitor.monitorStat(AudioRow("0.9", "-0.5"));
  EXPECT_TRUE(events.empty()) << "the rule is off after construction";

  monitor.setCpufreqRuleEnabled(true);
  // Load 0.9 with trend -0.5 raises cpufreq_down once, at now_us = 1000000.
  monitor.monitorStat(AudioRow("0.9", "-0.5"));
  monitor.monitorStat(AudioRow("0.95", "-0.6"));  // already down: nothing more
  std::vector<std::string> video = AudioRow("0.9", "-0.5");
  video[14] = "video";
  // The same values on a row whose item 14 is "video" raise nothing.
  monitor.monitorStat(video);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "rtcEvent");
  EXPECT_EQ(events[0].code, "110015");
  EXPECT_EQ(events[0].name, "cpufreq_down");
  // The down detail joins the load and the trend with a comma.
  EXPECT_EQ(events[0].detail, "0.9,-0.5");

  now_us += 30 * 1000000;  // exactly 30 s: not yet
  monitor.monitorStat(AudioRow("0.5", "-0.1"));
  EXPECT_EQ(events.size(), 1u);
  // The down event was at 1000000 µs and now is 31000001 µs, more than 30 s later, so the lower
  // load raises cpufreq_up.
  now_us += 1;
  monitor.monitorStat(AudioRow("0.5", "-0.1"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].code, "110016");
  EXPECT_EQ(events[1].name, "cpufreq_up");
  // Unlike the down detail, the up detail separates the load and the trend with '|'.
  EXPECT_EQ(events[1].detail, "0.5|-0.1");
  // The up event clears the down state that cpufreqDownActive reports.
  EXPECT_FALSE(monitor.cpufreqDownActive());

  // Empty items and non-numbers: empty skips the rule, text reads as 0.
  monitor.monitorStat(AudioRow("", "-0.5"));
  monitor.monitorStat(AudioRow("abc", "-0.5"));
  // With the down state cleared, neither row raised a new down event.
  EXPECT_EQ(events.size(), 2u);
}

TEST(EventMonitorTest, ScriptEventsReachTheScriptFunction) {
  EventMonitor monitor([](const std::string& key) {
    // Every other key reads as empty.
    return key == "enable_log_getStats" ? std::string("true") : std::string();
  }, [] { return 0; });
  MonitorScript::Rule rule;
  rule.conditions = {Cond(111, ">", "0.8")};
  rule.eventType = "load";
  rule.param0 = "$load";
  // The rules live on the monitor's own MonitorScript, reached through script().
  monitor.script().setRules({rule});
  monitor.script().setParamIndex({{"load", 111}});
  std::vector<MonitorScript::ScriptEvent> events;
  monitor.script().setScriptFunction(
      [&](const MonitorScript::ScriptEvent& e) { events.push_back(e); });
  // Scripts run only once enabled, and AudioRow's kRowSize rows pass the size check that this
  // turns on.
  monitor.setScriptEnabled(true);
  test::ScopedLogCapture log;
  // 0.9 meets the > 0.8 condition on item 111 but 0.7 on the next row does not, which leaves one
  // event.
  monitor.monitorStat(AudioRow("0.9", "0"));
  monitor.monitorStat(AudioRow("0.7", "0"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].param0, "0.9");
  EXPECT_TRUE(log.Contains(" monitorStat: ")) << "enable_log_getStats logs every row";
}

}  // namespace
}  // namespace report
}  // namespace client
}  // namespace vexo
