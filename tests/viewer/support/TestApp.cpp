#include "TestApp.h"

#include "Preferences.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The viewer's preferences in a configuration folder of this process's own,
// set before anything can read the user's and removed at exit; and every
// test starts from none kept, as at a first start, whatever a test before
// it in the same process chose.
struct FreshPreferences : testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { Preferences().Forget(); }
};

const bool kPrivateConfig = [] {
    static std::string config = (QDir::tempPath() + QStringLiteral("/kx-test-config-XXXXXX")).toStdString();
    if (!mkdtemp(config.data())) return false;
    qputenv("XDG_CONFIG_HOME", QByteArray(config.c_str()));
    std::atexit([] { QDir(QString::fromStdString(config)).removeRecursively(); });
    testing::UnitTest::GetInstance()->listeners().Append(new FreshPreferences);
    return true;
}();

}  // namespace

bool PrivateConfigFolder() { return kPrivateConfig; }

void EnsureApp(int screenScale) {
    static int argc = 1;
    static char name[] = "nyr_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (screenScale > 0) qputenv("QT_SCALE_FACTOR", QByteArray::number(screenScale));
    new QApplication(argc, argv);
}
