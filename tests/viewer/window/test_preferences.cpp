// The viewer's preferences in the process's own configuration folder: what
// the user chose surviving a restart of the window (and written to the file
// as it is chosen), "Forget preferences", values the viewer would not take,
// and the file dialogs that start in the folder last saved into and add the
// extension a name lacks. The device's settings start from Reset whatever
// is kept.
#include "CtlFakes.h"
#include "FrmNyr.h"
#include "KeyMap.h"
#include "MeasureStrip.h"
#include "MeasureTools.h"
#include "MenuSearch.h"
#include "PictureMenu.h"
#include "Preferences.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Packets = std::vector<std::pair<int, int>>;

// What start-up sends, whatever the preferences hold.
const Packets kStartUp = {{1, 0},    {5, 1},     {15, 896}, {31, 0},   {20, 0}, {60, 0}, {40, 128}, {30, 128}, {5, 4},
                          {15, 512}, {15, 1024}, {5, 2},    {15, 768}, {1, 2},  {1, 1},  {32, 1},   {32, 0}};

QByteArray SineFrame(int chn) {
    QByteArray f(ModDef::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(std::lround(128 + 70 * std::sin(2.0 * std::numbers::pi * k / 64.0)));
    f[258] = char(chn);
    f[259] = char(128);
    f[266] = 100;
    return f;
}

class Prefs : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(PrivateConfigFolder()) << "the test would use the user's configuration";
    }

    // A frame from the device, taken in.
    void Feed(const QByteArray& frame) {
        port->Receive(QByteArray(1, char(100)) + frame);
        EXPECT_TRUE(WaitFor([&] { return frm->Mod().Chn[0].Valid; }, std::chrono::seconds(2)));
    }
    // A window started on a fresh fake port, as the program starts.
    FrmNyr& Start() {
        frm.reset();
        port = std::make_unique<FakeCommPort>();
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        frm = std::make_unique<FrmNyr>(*port, o);
        EXPECT_TRUE(frm->Load());
        frm->Measure->showError = [](const QString& t) { ADD_FAILURE() << t.toStdString(); };
        return *frm;
    }
    MeasureTools& tools() { return *frm->Measure; }
    void Key(const QKeySequence& k) { frm->Keys->Find(k)->action->trigger(); }
    // The file the preferences are written to, as text.
    QString FileText() const {
        QFile f(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("kalderix/Nyr.ini")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::unique_ptr<FakeCommPort> port;
    std::unique_ptr<FrmNyr> frm;
};

TEST_F(Prefs, WhatTheUserChoseSurvivesARestartAndTheDeviceStillStartsFromReset) {
    QTemporaryDir csvDir, pngDir;
    ASSERT_TRUE(csvDir.isValid() && pngDir.isValid());
    {
        FrmNyr& w = Start();
        EXPECT_EQ(w.Prefs().FileName(),
                  QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("kalderix/Nyr.ini")));
        Feed(SineFrame(0));
        Key(QKeySequence(Qt::Key_M));
        Key(QKeySequence(Qt::Key_L));
        ASSERT_TRUE(tools().SetProbe(1, 10.0));
        ASSERT_TRUE(tools().SetProbe(2, 2.5));
        FindAction(*w.PicMenu->Build(), QStringLiteral("Picture only"))->trigger();
        // Names typed without an extension.
        tools().chooseSaveFile = [&](const QString& caption, const QString&, const QString&) {
            return caption.contains(QStringLiteral("CSV")) ? csvDir.filePath(QStringLiteral("trace"))
                                                           : pngDir.filePath(QStringLiteral("picture."));
        };
        ASSERT_TRUE(tools().SaveCsv());
        ASSERT_TRUE(tools().SavePng());
        EXPECT_TRUE(QFile::exists(csvDir.filePath(QStringLiteral("trace.csv"))));
        EXPECT_TRUE(QFile::exists(pngDir.filePath(QStringLiteral("picture.png"))));
        EXPECT_FALSE(QFile::exists(csvDir.filePath(QStringLiteral("trace"))));
    }
    frm.reset();
    // Written as chosen, into the private folder's file.
    const QString text = FileText();
    EXPECT_TRUE(text.contains(QStringLiteral("measurements=false"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ch2=10"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ch3=2.5"))) << text.toStdString();

    FrmNyr& w = Start();
    EXPECT_EQ(port->Packets(), kStartUp) << "the preferences reached the device";
    EXPECT_FALSE(tools().StripShown());
    EXPECT_TRUE(tools().Strip()->isHidden());
    EXPECT_TRUE(tools().TriggerLine());
    EXPECT_FALSE(tools().Cursors());
    EXPECT_EQ(tools().Probe(0), 1.0);
    EXPECT_EQ(tools().Probe(1), 10.0);
    EXPECT_EQ(tools().Probe(2), 2.5);
    EXPECT_EQ(w.Panel().probe[1], 10.0);
    EXPECT_FALSE(tools().PngLegend());
    EXPECT_TRUE(FindAction(*w.PicMenu->Build(), QStringLiteral("Picture only"))->isChecked());
    // The dialogs start where the last save went, each kind its own.
    QStringList starts;
    tools().chooseSaveFile = [&](const QString&, const QString&, const QString& suggested) {
        starts << QFileInfo(suggested).absolutePath();
        return QString();
    };
    Feed(SineFrame(0));
    tools().SaveCsv();
    tools().SavePng();
    EXPECT_EQ(starts, QStringList({QDir(csvDir.path()).absolutePath(), QDir(pngDir.path()).absolutePath()}));
}

TEST_F(Prefs, ForgetPreferencesBringsBackAFirstStart) {
    FrmNyr& w = Start();
    Key(QKeySequence(Qt::Key_M));
    Key(QKeySequence(Qt::Key_C));
    ASSERT_TRUE(tools().SetProbe(0, 10.0));
    port->outputs.clear();
    {
        const std::unique_ptr<QMenu> menu = w.PicMenu->Build();
        QAction* forget = FindAction(*menu, QStringLiteral("Forget preferences"));
        ASSERT_NE(forget, nullptr);
        forget->trigger();
    }
    EXPECT_TRUE(tools().StripShown());
    EXPECT_FALSE(tools().Cursors());
    EXPECT_EQ(tools().Probe(0), 1.0);
    EXPECT_TRUE(port->outputs.empty()) << "forgetting reached the device";
    EXPECT_FALSE(FileText().contains(QStringLiteral("ch1"))) << FileText().toStdString();
    FrmNyr& again = Start();
    EXPECT_TRUE(tools().StripShown());
    EXPECT_EQ(again.Panel().probe[0], 1.0);
}

// A file edited by hand, or by another version: what the viewer would not
// take reads as the default.
TEST_F(Prefs, ValuesTheViewerWouldNotTakeReadAsDefaults) {
    {
        QSettings s(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("kalderix/Nyr.ini")),
                    QSettings::IniFormat);
        s.setValue(QStringLiteral("view/size"), QStringLiteral("250"));
        s.setValue(QStringLiteral("view/measurements"), QStringLiteral("perhaps"));
        s.setValue(QStringLiteral("probe/ch1"), QStringLiteral("-5"));
        s.setValue(QStringLiteral("probe/ch2"), QStringLiteral("nan"));
        s.setValue(QStringLiteral("probe/ch3"), QStringLiteral("x10"));
        s.setValue(QStringLiteral("folders/csv"), QStringLiteral("/nonexistent/kx"));
    }
    Preferences p;
    EXPECT_EQ(p.ViewSize(), 100);
    EXPECT_TRUE(p.Shown(QStringLiteral("measurements")));
    for (int chn = 0; chn < 3; ++chn) EXPECT_EQ(p.Probe(chn), 1.0) << chn;
    EXPECT_EQ(p.Folder(QStringLiteral("csv")), QString());
    p.SetViewSize(250);
    p.SetProbe(0, 0.0);
    EXPECT_EQ(p.ViewSize(), 100);
    EXPECT_EQ(p.Probe(0), 1.0);
    FrmNyr& w = Start();
    EXPECT_TRUE(tools().StripShown());
    EXPECT_EQ(w.Panel().probe, (std::array<double, 3>{1.0, 1.0, 1.0}));
}

// The real file dialog: it opens in the folder last saved into (first the
// user's documents folder, or home when there is none), and a name typed
// without an extension is saved with ".csv".
TEST_F(Prefs, TheFileDialogStartsInTheLastFolderAndAddsTheExtension) {
    FrmNyr& w = Start();
    Feed(SineFrame(0));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList opened;
    auto answer = [&](const QString& typed) {
        auto* t = new QTimer(&w);
        t->setInterval(10);
        QObject::connect(t, &QTimer::timeout, [&opened, t, typed, path = dir.path()] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            t->stop();
            opened << d->directory().absolutePath();
            d->setDirectory(path);
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        t->start();
    };
    answer(QStringLiteral("trace"));
    ASSERT_TRUE(tools().SaveCsv());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString first = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QDir(first).absolutePath());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("trace.csv"))));
    answer(QStringLiteral("second"));
    ASSERT_TRUE(tools().SaveCsv());
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QDir(dir.path()).absolutePath());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("second.csv"))));
}

}  // namespace
