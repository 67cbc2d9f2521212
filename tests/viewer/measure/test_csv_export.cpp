// The CSV of the shown traces: its header for the start-up settings, 256
// rows that read back to the calibrated samples and their times, the decimal
// point whatever the locale, and writes that fail without leaving anything
// half-written under the chosen name.
#include "Calibration.h"
#include "CsvExport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <csignal>
#include <vector>

#include <sys/resource.h>

namespace {

QByteArray Frame(int chn, int ground, int (*sample)(int)) {
    QByteArray f(267, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(sample(k));
    f[256] = char(768 & 255);
    f[257] = char(768 >> 8);
    f[258] = char(chn);
    f[259] = char(ground);
    f[266] = 100;
    return f;
}

int Ramp(int k) { return k; }
int Saw(int k) { return 100 + (k * 7) % 50; }

// The start-up settings: 0.5ms/DIV, "X  4", position 768, CH1 rising at 128.
CsvCapture StartUp() {
    CsvCapture c;
    c.saved = QDateTime(QDate(2026, 12, 22), QTime(6, 0, 0), QTimeZone::utc());
    c.port = QStringLiteral("/dev/ttyUSB0");
    c.rangeCaption = QStringLiteral("0.5ms/DIV");
    c.magnifyCaption = QStringLiteral("X  4");
    c.position = 768;
    c.sweepRow = 1;
    c.ensmall = 2;
    c.trgChn = 0;
    c.rising = true;
    c.level = 128;
    c.bias = 128;
    return c;
}

QList<QByteArray> Lines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    EXPECT_TRUE(!lines.isEmpty() && lines.back().isEmpty()) << "the file ends with a line break";
    if (!lines.isEmpty()) lines.pop_back();
    return lines;
}

double Number(const QByteArray& field) {
    double v = 0;
    const auto r = std::from_chars(field.constData(), field.constData() + field.size(), v);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == field.constData() + field.size()) << field.constData();
    return v;
}

TEST(CsvText, HeaderOfTheStartUpSettings) {
    CsvCapture c = StartUp();
    c.columns.push_back({0, Frame(0, 128, Ramp), 1.0});
    c.columns.push_back({1, Frame(1, 127, Saw), 10.0});
    const QList<QByteArray> lines = Lines(CsvText(c));
    ASSERT_GE(lines.size(), 8);
    const char* head[] = {
        "# KALDERIX capture, saved 2026-12-22T06:00:00+00:00, port /dev/ttyUSB0",
        "# range 0.5ms/DIV, magnify X  4, position 768, 3.2e-06 s per row",
        "# trigger CH1 rising, level 128; bias 128",
        "# CH1 ground 128, 0.012890625 V per step, probe x1",
        "# CH2 ground 127, 0.12890625 V per step, probe x10",
        "# channels come from successive acquisitions; rows are aligned by index",
        "time_s,CH1_V,CH2_V",
    };
    for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[i], QByteArray(head[i])) << "line " << i + 1;
    EXPECT_EQ(lines.size(), 7 + 256);
}

TEST(CsvText, HeaderFollowsTheSettings) {
    CsvCapture c = StartUp();
    c.saved = QDateTime(QDate(2026, 7, 1), QTime(23, 5, 9), QTimeZone(-(3 * 3600 + 30 * 60)));
    c.port = QStringLiteral("/tmp/kalderix");
    c.rangeCaption = QStringLiteral("10ms/DIV");
    c.magnifyCaption = QStringLiteral("X  1");
    c.position = 0;
    c.sweepRow = 5;
    c.ensmall = 8;
    c.trgChn = 2;
    c.rising = false;
    c.level = 40;
    c.bias = 200;
    c.columns.push_back({2, Frame(2, 200, Saw), 2.5});
    const QList<QByteArray> lines = Lines(CsvText(c));
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], QByteArray("# KALDERIX capture, saved 2026-07-01T23:05:09-03:30, port /tmp/kalderix"));
    EXPECT_EQ(lines[1], QByteArray("# range 10ms/DIV, magnify X  1, position 0, 0.0002048 s per row"));
    EXPECT_EQ(lines[2], QByteArray("# trigger CH3 falling, level 40; bias 200"));
    EXPECT_EQ(lines[3], QByteArray("# CH3 ground 200, 0.0322265625 V per step, probe x2.5"));
    EXPECT_EQ(lines[5], QByteArray("time_s,CH3_V"));
}

TEST(CsvText, RowsReadBackToTheCalibratedSamplesWhateverTheLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* loc = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        int position, sweepRow, ensmall;
    };
    for (const Case& k : {Case{768, 1, 2}, Case{0, 1, 8}, Case{1792, 0, 1}, Case{100, 5, 4}}) {
        SCOPED_TRACE(k.position);
        CsvCapture c = StartUp();
        c.position = k.position;
        c.sweepRow = k.sweepRow;
        c.ensmall = k.ensmall;
        const QByteArray ch1 = Frame(0, 128, Ramp), ch3 = Frame(2, 131, Saw);
        c.columns.push_back({0, ch1, 1.0});
        c.columns.push_back({1, QByteArray(), 1.0});  // checked but never received: no column
        c.columns.push_back({2, ch3, 10.0});
        const QList<QByteArray> lines = Lines(CsvText(c));
        int header = 0;
        while (header < lines.size() && lines[header].startsWith('#')) ++header;
        ASSERT_LT(header, lines.size());
        EXPECT_EQ(lines[header], QByteArray("time_s,CH1_V,CH3_V"));
        ASSERT_EQ(lines.size() - header - 1, 256);
        const double perRow = RowPeriod(k.sweepRow, k.ensmall);
        int zeroRow = -1;
        for (int r = 0; r < 256; ++r) {
            const QList<QByteArray> f = lines[header + 1 + r].split(',');
            ASSERT_EQ(f.size(), 3) << lines[header + 1 + r].constData();
            const double t = Number(f[0]);
            EXPECT_EQ(t, RowTime(r, k.position, k.sweepRow, k.ensmall));
            if (r > 0) {
                EXPECT_NEAR(t - Number(lines[header + r].split(',')[0]), perRow, perRow * 1e-9);
            }
            if (t == 0.0) zeroRow = r;
            EXPECT_EQ(Number(f[1]), SampleVolts(std::uint8_t(ch1[r]), 128, 1.0));
            EXPECT_EQ(Number(f[2]), SampleVolts(std::uint8_t(ch3[r]), 131, 10.0));
        }
        // Time 0 is the trigger marker, six device samples after the trigger
        // sample, when it falls on a row.
        const int fromStart = 1030 - k.position;
        if (fromStart >= 0 && fromStart % k.ensmall == 0 && fromStart / k.ensmall < 256) {
            EXPECT_EQ(zeroRow, fromStart / k.ensmall);
        } else {
            EXPECT_EQ(zeroRow, -1);
        }
    }
    // Row 0 of the ramp frame at ground 128: 262 device samples of 1.6 us
    // before the marker, sample 0; row 131: the marker, sample 131.
    CsvCapture c = StartUp();
    c.columns.push_back({0, Frame(0, 128, Ramp), 1.0});
    const QByteArray text = CsvText(c);
    EXPECT_TRUE(text.contains("\ntime_s,CH1_V\n-0.0004192,-1.65\n"));
    EXPECT_TRUE(text.contains("\n0,0.038671875\n"));
    if (loc) std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST(WriteCsv, WritesTheWholeFileAndReplacesAnOldOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("capture.csv"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents\n");
    }
    CsvCapture c = StartUp();
    c.columns.push_back({0, Frame(0, 128, Ramp), 1.0});
    QString error;
    ASSERT_TRUE(WriteCsv(path, c, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), CsvText(c));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("capture.csv")});
}

TEST(WriteCsv, AFailedWriteIsReportedAndLeavesNothingHalfWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CsvCapture c = StartUp();
    c.columns.push_back({0, Frame(0, 128, Ramp), 1.0});
    QString error;

    // No folder to write into: a plain file stands where the folder should be.
    const QString notADir = dir.filePath(QStringLiteral("plain"));
    {
        QFile p(notADir);
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(WriteCsv(notADir + QStringLiteral("/capture.csv"), c, &error));
    EXPECT_FALSE(error.isEmpty());

    // The disk fills up half-way: the old file stays as it was and no
    // temporary file is left beside it. A file-size limit stands in for the
    // full disk (the write fails with EFBIG instead of a signal).
    const QString path = dir.filePath(QStringLiteral("capture.csv"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents\n");
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    error.clear();
    const bool ok = WriteCsv(path, c, &error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old contents\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("capture.csv"), QStringLiteral("plain")}));
}

}  // namespace
