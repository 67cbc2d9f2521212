#include "TestApp.h"

#include <QApplication>
#include <QByteArray>

void EnsureApp(int screenScale) {
    static int argc = 1;
    static char name[] = "nyr_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (screenScale > 0) qputenv("QT_SCALE_FACTOR", QByteArray::number(screenScale));
    new QApplication(argc, argv);
}
