// The diagnostics vocabulary: a warning shows as "<category>: <text>" by
// default, debug traces only once the logging rules turn them on.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <cstdlib>
#include <string>

#include "Diagnostics.h"

namespace {

// What shows by default is the point here; rules from the environment
// would override whatever the tests set.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QT_LOGGING_RULES") != nullptr) GTEST_SKIP() << "QT_LOGGING_RULES is set";
  }
};

TEST_F(Diagnostics, WarningsShowDebugTracesOnlyWhenTheRulesSaySo) {
  testing::internal::CaptureStderr();
  qCWarning(LogFtdi, "cannot open the FTDI chip on %s", "1-2");
  qCDebug(LogCyUsb, "bulk transfer");
  qCDebug(LogPortIo, "claimed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorfel.ftdi: cannot open the FTDI chip on 1-2\n");

  QLoggingCategory::setFilterRules("zorfel.cyusb.debug=true");
  testing::internal::CaptureStderr();
  qCDebug(LogCyUsb, "bulk transfer");
  qCDebug(LogPortIo, "claimed");
  const std::string traced = testing::internal::GetCapturedStderr();
  QLoggingCategory::setFilterRules("");
  EXPECT_EQ(traced, "zorfel.cyusb: bulk transfer\n");
}

TEST_F(Diagnostics, EveryAreaHasItsCategory) {
  for (const QLoggingCategory* c : {&LogPortIo(), &LogFtdi(), &LogCyUsb(), &LogSim(),
                                    &LogSettings(), &LogPlugin(), &LogHandOff()}) {
    EXPECT_EQ(std::string(c->categoryName()).rfind("zorfel.", 0), 0u) << c->categoryName();
    EXPECT_TRUE(c->isWarningEnabled()) << c->categoryName();
    EXPECT_FALSE(c->isDebugEnabled()) << c->categoryName();
  }
}

}  // namespace
