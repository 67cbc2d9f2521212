// `Nyr --open FILE` as a user runs it: a file that is no recording, or a
// port beside the recording, ends the program with status 2 and a message
// on stderr naming the file or the mistake, before any window; a recording
// opens and the program runs with it.
#include "RecordingFile.h"
#include "SignalFrames.h"
#include "SysSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

QString NyrPath() { return qEnvironmentVariable("KX_BUILD_DIR") + QStringLiteral("/bin/Nyr"); }

struct Outcome {
    bool finished = false;
    int status = -1;
    QString err;
};

Outcome Nyr(const QStringList& args, int waitMs) {
    Outcome r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(NyrPath(), args);
    if (!p.waitForStarted(10000)) return r;
    r.finished = p.waitForFinished(waitMs);
    if (!r.finished) {
        p.terminate();
        if (!p.waitForFinished(5000)) p.kill();
        p.waitForFinished(5000);
    }
    r.status = p.exitCode();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

TEST(SysOpen, RefusesWhatIsNoRecordingOrHasAPortBesideIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.kxrec"));
    Recording rec;
    RecordedFrame f;
    const QByteArray b = SignalFrame(Signal::Busy, 0, 1);
    std::memcpy(f.bytes.data(), b.constData(), wire::kFrameLen);
    rec.frames.push_back(f);
    QString error;
    ASSERT_TRUE(WriteRecording(good, rec, &error)) << error.toStdString();
    const QString text = dir.filePath(QStringLiteral("capture.csv"));
    {
        QFile t(text);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("time_s,CH1_V\n0,1\n");
    }
    struct Case {
        const char* what;
        QStringList args;
        QString says;
    };
    const std::vector<Case> cases = {
        {"not a recording", {QStringLiteral("--open"), text}, text + QStringLiteral(": not a KALDERIX recording")},
        {"no such file",
         {QStringLiteral("--open"), dir.filePath(QStringLiteral("none.kxrec"))},
         dir.filePath(QStringLiteral("none.kxrec")) + QStringLiteral(": no such file")},
        {"with --port",
         {QStringLiteral("--open"), good, QStringLiteral("--port"), QStringLiteral("/dev/ttyS0")},
         QStringLiteral("give no port")},
        {"with a port after it",
         {QStringLiteral("--open"), good, QStringLiteral("/dev/ttyUSB0")},
         QStringLiteral("give no port")},
        {"with a port before it",
         {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("--open=") + good},
         QStringLiteral("give no port")},
        {"two recordings",
         {QStringLiteral("--open"), good, QStringLiteral("--open"), text},
         QStringLiteral("more than one recording")},
        {"no file named", {QStringLiteral("--open")}, QStringLiteral("--open needs a value")},
    };
    for (const Case& c : cases) {
        const Outcome r = Nyr(c.args, 20000);
        ASSERT_TRUE(r.finished) << c.what << ": Nyr did not end";
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_TRUE(r.err.contains(c.says)) << c.what << ": " << r.err.toStdString();
    }
    // The recording itself opens: the program runs until it is ended.
    const Outcome r = Nyr({QStringLiteral("--open"), good}, 1500);
    EXPECT_FALSE(r.finished) << "Nyr --open ended by itself: " << r.status << " " << r.err.toStdString();
}

}  // namespace
