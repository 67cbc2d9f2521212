// The measurement log: every line is in the file as soon as it is made (a
// killed viewer loses nothing written), the lines say what the strip says
// in SI units, and a full disk or a vanished folder stops it with a message.
#include "MeasurementLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

LogEntry Entry(int n) {
    LogEntry e;
    e.timeUs = 1798000000000000 + std::int64_t(n) * 46875;
    e.chn = n % 3;
    e.m.valid = true;
    e.m.vpp = 2.0 + n * 0.01;
    e.m.vmax = 1.0;
    e.m.vmin = -1.0 - n * 0.01;
    e.m.vmean = 0.0125;
    e.m.vrms = 0.7071;
    if (n % 4 != 3) {
        e.m.frequency = 1000.0;
        e.m.period = 0.001;
        e.m.duty = 0.5;
    }
    e.trigger = n % 2 ? TrigState::Auto : TrigState::Triggered;
    return e;
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MeasurementLog, EachLineSaysTheReadingsInSIUnits) {
    const QByteArray line = MeasurementLog::Line(Entry(3));
    // The time is local with its offset; the rest is fixed.
    const QList<QByteArray> cells = line.trimmed().split(',');
    ASSERT_EQ(cells.size(), MeasurementLog::HeaderLine().trimmed().split(',').size());
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(cells[0]), Qt::ISODateWithMs);
    EXPECT_EQ(t.toMSecsSinceEpoch(), Entry(3).timeUs / 1000) << line.constData();
    EXPECT_TRUE(line.endsWith(",CH1,2.03,1,-1.03,0.0125,0.7071,,,,0,auto\n")) << line.constData();
    LogEntry none;
    none.chn = 2;
    none.trigger = TrigState::OffScreen;
    EXPECT_TRUE(MeasurementLog::Line(none).endsWith(",CH3,,,,,,,,,0,off-screen\n"));
    LogEntry clipped = Entry(0);
    clipped.m.clipped = true;
    EXPECT_TRUE(MeasurementLog::Line(clipped).endsWith(",1000,0.001,0.5,1,triggered\n"));
}

TEST(MeasurementLog, EveryLineIsInTheFileAsSoonAsItIsMade) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    MeasurementLog log;
    QString error;
    ASSERT_TRUE(log.Start(path, &error)) << error.toStdString();
    QByteArray expected = MeasurementLog::HeaderLine();
    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(log.Write(Entry(n)));
        expected += MeasurementLog::Line(Entry(n));
        // Read through another handle while the log stays open.
        ASSERT_EQ(Contents(path), expected) << "after line " << n;
    }
    EXPECT_EQ(log.Lines(), 50);
    EXPECT_EQ(log.Bytes(), expected.size());
    EXPECT_TRUE(log.StopReason().isEmpty());
}

TEST(MeasurementLog, AKilledViewerLosesNoLineWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MeasurementLog log;
        if (!log.Start(path, nullptr)) _exit(3);
        for (int n = 0; n < 200; ++n) log.Write(Entry(n));
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    QByteArray expected = MeasurementLog::HeaderLine();
    for (int n = 0; n < 200; ++n) expected += MeasurementLog::Line(Entry(n));
    EXPECT_EQ(Contents(path), expected);
}

TEST(MeasurementLog, AFullDiskStopsTheLogWithAMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    MeasurementLog log;
    // A disk that is full from the start: the log does not start.
    EXPECT_FALSE(log.Start(QStringLiteral("/dev/full"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/dev/full"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
    EXPECT_FALSE(log.Active());

    // One that fills up while the log runs (a file-size limit stands in).
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    ASSERT_TRUE(log.Start(path, &error));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = 0;
    while (written < 100 && log.Write(Entry(written))) ++written;
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_LT(written, 100);
    EXPECT_GT(written, 5);
    EXPECT_FALSE(log.Active());
    EXPECT_TRUE(log.StopReason().contains(QStringLiteral("stopped after %1 lines").arg(written)))
        << log.StopReason().toStdString();
    EXPECT_TRUE(log.StopReason().contains(path));
    // Stopped stays stopped; the lines before the full disk are all there.
    EXPECT_FALSE(log.Write(Entry(0)));
    EXPECT_TRUE(Contents(path).startsWith(MeasurementLog::HeaderLine() + MeasurementLog::Line(Entry(0))));
    EXPECT_EQ(Contents(path).count('\n'), written + 1);
}

TEST(MeasurementLog, AVanishedFolderStopsTheLogWithAMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    const QString path = dir.filePath(QStringLiteral("logs/log.csv"));
    MeasurementLog log;
    QString error;
    ASSERT_TRUE(log.Start(path, &error)) << error.toStdString();
    ASSERT_TRUE(log.Write(Entry(0)));
    ASSERT_TRUE(log.Write(Entry(1)));
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("logs"))).removeRecursively());
    EXPECT_FALSE(log.Write(Entry(2)));
    EXPECT_FALSE(log.Active());
    EXPECT_TRUE(log.StopReason().contains(QStringLiteral("gone"))) << log.StopReason().toStdString();
    EXPECT_TRUE(log.StopReason().contains(path));
    // Stopped by the user: no reason given.
    ASSERT_TRUE(log.Start(dir.filePath(QStringLiteral("again.csv")), &error));
    log.Stop();
    EXPECT_FALSE(log.Active());
    EXPECT_TRUE(log.StopReason().isEmpty());
}

}  // namespace
