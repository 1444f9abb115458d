/*
 * Tests the engine context against test doubles. The tests cover the order of configuration-store
 * calls and the hooks that initialize installs, the modes and places of the data directories, and
 * the refusal of empty or relative data directories. They also check that the event report follows
 * its setting, that the getters and destruction work, and that both process-wide hooks outlive the
 * context. The fixture clears the hooks before and after each test and sets the umask to 022, so
 * directories made as 0755 keep that mode.
 */
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"
#include "vexo_native/VexoEngine/test/engine_factory_double.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/vexo/client/signal/signal-sdp.h"

namespace VexoEngine {
namespace {

using ::testing::ElementsAre;

// Masks with 07777 so the file-type bits drop out; e.g. a directory made with 0755 compares equal
// to 0755.
bool IsDirectoryWithMode(const std::string& path, mode_t mode) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == mode;
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConfigValueHook(nullptr);
    // The old mask is saved so TearDown can put it back.
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    SetConfigValueHook(nullptr);
    vexo::client::signal::SetDeviceInfoProvider(nullptr);
  }

  // The fact values are filled after construction but before initialize, which is when they are
  // read through the device information.
  std::unique_ptr<VexoContextImp> MakeContext(const std::string& data_dir) {
    auto context = std::make_unique<VexoContextImp>(doubles_.Dependencies());
    doubles_.facts->values = {{"getSdkVersion", "33"},     {"getUniqueDeviceId", "dev-1"},
                              {"getDeviceMode", "Model-X"}, {"getOsVersion", "13"},
                              {"getDataDirectory", data_dir}};
    return context;
  }

  engine_test::ContextDoubles doubles_;
  mode_t old_umask_ = 0;
};

TEST_F(ContextTest, InitializeOrderAndHooks) {
  test::TempDir dir("engine_context");
  ASSERT_TRUE(dir.ok());
  const std::string data = dir.path() + "/files/app";
  auto context = MakeContext(data);
  doubles_.config->answers["some_key"] = "42";

  EXPECT_EQ(GetConfigValue("some_key"), "") << "the hook is installed by initialize";
  EngineContext engine_context;
  EXPECT_TRUE(context->initialize(&engine_context));

  // The exact order is four base-info entries, then init, then the dispatch directory, the last
  // two with the same data path.
  EXPECT_THAT(doubles_.config->Calls(),
              ElementsAre("setBaseInfo sdkver=33", "setBaseInfo deviceid=dev-1",
                          "setBaseInfo devicemodel=Model-X", "setBaseInfo osver=13",
                          "init " + data, "setConfigDir " + data));
  EXPECT_EQ(GetConfigValue("some_key"), "42");
  // The provider answers "deviceModel" with the facts' "getDeviceMode" value.
  EXPECT_EQ(vexo::client::signal::GetDeviceInfoValue("deviceModel"), "Model-X");
  EXPECT_EQ(doubles_.reports->event_report_starts.load(), 1);
  EXPECT_EQ(doubles_.reports->dump_starts.load(), 1);
}

TEST_F(ContextTest, DataDirectoriesAreMadeWithMode0755) {
  test::TempDir dir("engine_context");
  ASSERT_TRUE(dir.ok());
  // Two missing levels check that parent directories get the same 0755 mode.
  const std::string data = dir.path() + "/a/b";
  auto context = MakeContext(data);
  context->initialize(nullptr);
  EXPECT_TRUE(IsDirectoryWithMode(dir.path() + "/a", 0755));
  EXPECT_TRUE(IsDirectoryWithMode(data, 0755));
  EXPECT_TRUE(IsDirectoryWithMode(data + "/dump_data", 0755));
  EXPECT_TRUE(IsDirectoryWithMode(data + "/download", 0755));
}

TEST_F(ContextTest, EmptyOrRelativeDataDirectoryCreatesNothing) {
  test::TempDir dir("engine_context");
  ASSERT_TRUE(dir.ok());
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // Works from inside the temporary directory, so a relative path that got through would land
  // there, where stat can find it; the old directory is restored at the end.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The empty string covers the root case ("/dump_data"); "relative/data" covers the
  // working-directory case.
  for (const std::string& data : {std::string(), std::string("relative/data")}) {
    SCOPED_TRACE(data);
    test::ScopedLogCapture log(rtc::LS_INFO);
    auto context = MakeContext(data);
    context->initialize(nullptr);
    EXPECT_TRUE(log.Contains("data directory is not absolute", rtc::LS_ERROR));
    struct stat st;
    EXPECT_NE(stat("relative", &st), 0);
    EXPECT_NE(stat("/dump_data", &st), 0) << "must not land at the root";
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(ContextTest, EventReportFollowsTheSettingDumpManagerAlwaysStarts) {
  test::TempDir dir("engine_context");
  struct Case {
    const char* setting;  // null: not set, the default 1 applies
    int starts;
  };
  // Only an unset key (default 1) or "1" starts the event report; "0" and "2" both leave it
  // unstarted, while the dump manager starts once in every case.
  for (const Case& c : {Case{nullptr, 1}, Case{"1", 1}, Case{"0", 0}, Case{"2", 0}}) {
    // Each case builds its own doubles and context instead of the fixture's, so the start counters
    // begin at zero.
    engine_test::ContextDoubles doubles;
    if (c.setting) doubles.config->answers["event_report_enable"] = c.setting;
    VexoContextImp context(doubles.Dependencies());
    doubles.facts->values["getDataDirectory"] = dir.path();
    context.initialize(nullptr);
    EXPECT_EQ(doubles.reports->event_report_starts.load(), c.starts) << (c.setting ? c.setting : "-");
    EXPECT_EQ(doubles.reports->dump_starts.load(), 1);
  }
}

TEST_F(ContextTest, GettersAndDestructionStopsTheEventReport) {
  // initialize is never called here, so the getters are checked straight after construction, and
  // destruction still counts one event-report stop.
  auto context = MakeContext("");
  EXPECT_NE(context->getDeviceInfo(), nullptr);
  EXPECT_NE(context->getLogManage(), nullptr);
  EXPECT_NE(context->getConfigManage(), nullptr);
  EXPECT_NE(context->getContextWrapper(), nullptr);
  EXPECT_NE(context->getAudioEngine(), nullptr);
  context.reset();
  EXPECT_EQ(doubles_.reports->event_report_stops.load(), 1);
}

// The provider and the configuration hook stay usable after the context is
// gone: the media stack may look keys up at any time.
TEST_F(ContextTest, HooksOutliveTheContext) {
  // The context is destroyed before the lookups, so both answers come from the shared store and
  // facts that the hooks keep.
  test::TempDir dir("engine_context");
  auto context = MakeContext(dir.path());
  doubles_.config->answers["k"] = "v";
  context->initialize(nullptr);
  context.reset();
  EXPECT_EQ(GetConfigValue("k"), "v");
  EXPECT_EQ(vexo::client::signal::GetDeviceInfoValue("deviceModel"), "Model-X");
}

}  // namespace
}  // namespace VexoEngine
