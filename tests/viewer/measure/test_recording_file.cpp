// Recordings: what is saved comes back exactly, and every kind of bad file
// (empty, cut short, too long, damaged, newer, hostile) is refused whole
// with a message that names the file and what is wrong.
#include "RecordingFile.h"
#include "SignalFrames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

namespace {

Recording Sample(int frames) {
    Recording rec;
    rec.savedUs = 1798000000123456;
    for (int n = 0; n < frames; ++n) {
        RecordedFrame f;
        const QByteArray b = SignalFrame(Signal(n % 6), n % 3, n);
        std::memcpy(f.bytes.data(), b.constData(), wire::kFrameLen);
        const int top = (768 + n) % 4097;
        f.bytes[wire::kFrameTopLow] = std::uint8_t(top & 0xff);
        f.bytes[wire::kFrameTopHigh] = std::uint8_t(top >> 8);
        FrameSettings& s = f.settings;
        s.sweep = n % 6;
        s.ensmall = 1 << (n % 4);
        s.position = (768 + n * 37) % 4097;
        s.divWidth = 32 + n % 19;
        s.trgChn = (n / 3) % 3;
        s.trgLevel = (n * 11) % 256;
        s.rising = n % 2 == 0;
        s.hold = n % 5 == 0;
        s.bias = 255 - n % 256;
        s.channels = {n % 2 == 0, n % 3 == 0, true};
        s.probe = {1.0, 10.0, 0.1 + n};
        s.offset = {-128 + n % 257, 128, -(n % 100)};
        s.refChn = n % 3;
        s.gndOffset = -(n % 256);
        f.arrivalUs = 1797999990000000 + std::int64_t(n) * 46875;
        rec.frames.push_back(f);
    }
    return rec;
}

void ExpectSame(const Recording& a, const Recording& b) {
    EXPECT_EQ(a.savedUs, b.savedUs);
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(a.frames[i].bytes, b.frames[i].bytes) << i;
        EXPECT_EQ(a.frames[i].settings, b.frames[i].settings) << i;
        EXPECT_EQ(a.frames[i].arrivalUs, b.frames[i].arrivalUs) << i;
    }
}

std::uint8_t* At(QByteArray& b, qsizetype i) { return reinterpret_cast<std::uint8_t*>(b.data()) + i; }

// Seals a changed record again, so that what is tested is the check behind
// the checksum.
void Reseal(QByteArray& b, int frame) {
    std::uint8_t* r = At(b, recording::kHeaderLen + qsizetype(frame) * recording::kRecordLen);
    qToLittleEndian(std::uint32_t(crc32(0L, r, 320)), r + 320);
}
void ResealHeader(QByteArray& b) { qToLittleEndian(std::uint32_t(crc32(0L, At(b, 0), 28)), At(b, 28)); }

TEST(RecordingFile, WhatIsSavedComesBackExactly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int frames : {1, 7, recording::kMaxFrames}) {
        const Recording rec = Sample(frames);
        const QString path = dir.filePath(QStringLiteral("r%1.kxrec").arg(frames));
        QString error;
        ASSERT_TRUE(WriteRecording(path, rec, &error)) << error.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), recording::kHeaderLen + qint64(frames) * recording::kRecordLen);
        const auto back = ReadRecording(path, &error);
        ASSERT_TRUE(back) << error.toStdString();
        ExpectSame(rec, *back);
    }
}

TEST(RecordingFile, SavesTheStoresFramesWithTheirSettings) {
    CaptureStore store;
    FrameSettings s;
    for (int n = 0; n < 30; ++n) {
        s.position = 100 * n;
        store.Take(SignalFrame(Signal::Busy, n % 2, n), s, 1000 * n);
    }
    const std::vector<RecordedFrame> span = StoredFrames(store, 10, 19);
    ASSERT_EQ(span.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(span[std::size_t(i)].settings.position, 100 * (10 + i));
        EXPECT_EQ(span[std::size_t(i)].arrivalUs, 1000 * (10 + i));
        EXPECT_EQ(span[std::size_t(i)].bytes, store.At(10 + i).bytes);
    }
    EXPECT_EQ(StoredFrames(store, 25, 99).size(), 5u);
    EXPECT_TRUE(StoredFrames(store, 20, 19).empty());
}

TEST(RecordingFile, RefusesBadFilesNamingThemAndWhatIsWrong) {
    const QByteArray good = RecordingBytes(Sample(3));
    struct Case {
        const char* what;
        std::function<QByteArray()> make;
        const char* says;
    };
    const qsizetype r1 = recording::kHeaderLen + recording::kRecordLen;  // the second record
    const std::vector<Case> cases = {
        {"empty", [] { return QByteArray(); }, "empty"},
        {"text", [] { return QByteArray("time_s,CH1_V\n0,1\n"); }, "not a KALDERIX recording"},
        {"magic cut", [&] { return good.left(5); }, "not a KALDERIX recording"},
        {"header cut", [&] { return good.left(20); }, "cut short inside its header"},
        {"newer",
         [&] {
             QByteArray b = good;
             qToLittleEndian(std::uint16_t(2), At(b, 8));
             return b;
         },
         "newer version of Nyr (recording format 2; this Nyr reads format 1)"},
        {"header damaged",
         [&] {
             QByteArray b = good;
             b[17] = char(b[17] ^ 0x40);
             return b;
         },
         "header is damaged"},
        {"billions of frames",
         [&] {
             QByteArray b = good;
             qToLittleEndian(std::uint32_t(3000000000u), At(b, 16));
             ResealHeader(b);
             return b;
         },
         "claims 3000000000 frames; a recording holds at most 10000"},
        {"no frames",
         [&] {
             QByteArray b = good.left(recording::kHeaderLen);
             qToLittleEndian(std::uint32_t(0), At(b, 16));
             ResealHeader(b);
             return b;
         },
         "holds no frames"},
        {"cut in a frame", [&] { return good.left(good.size() - 10); }, "cut short: 2 of its 3 frames are there"},
        {"more frames claimed",
         [&] {
             QByteArray b = good;
             qToLittleEndian(std::uint32_t(9000), At(b, 16));
             ResealHeader(b);
             return b;
         },
         "cut short: 3 of its 9000 frames are there"},
        {"bytes after", [&] { return good + QByteArray(5, 'x'); }, "5 bytes follow its last frame"},
        {"record damaged",
         [&] {
             QByteArray b = good;
             b[r1 + 100] = char(b[r1 + 100] ^ 1);
             return b;
         },
         "frame 2 of 3: its checksum does not match"},
        {"range out of range",
         [&] {
             QByteArray b = good;
             b[r1 + 8] = 9;
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: its settings are out of range"},
        {"magnify out of range",
         [&] {
             QByteArray b = good;
             b[r1 + 9] = 3;
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: its settings are out of range"},
        {"probe not a number",
         [&] {
             QByteArray b = good;
             const double nan = std::nan("");
             std::uint64_t bits;
             std::memcpy(&bits, &nan, 8);
             qToLittleEndian(bits, At(b, r1 + 36));
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: its settings are out of range"},
        {"window past the capture",
         [&] {
             QByteArray b = good;
             qToLittleEndian(std::uint16_t(5000), At(b, r1 + 10));
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: its settings are out of range"},
        {"no marker",
         [&] {
             QByteArray b = good;
             b[r1 + 52 + 266] = 99;
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: its bytes are not a frame"},
        {"channel 3",
         [&] {
             QByteArray b = good;
             b[r1 + 52 + 258] = 3;
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: its bytes are not a frame"},
        {"trailer not zero",
         [&] {
             QByteArray b = good;
             b[r1 + 52 + 262] = 1;
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: its bytes are not a frame"},
        {"unknown flag",
         [&] {
             QByteArray b = good;
             b[r1 + 17] = char(b[r1 + 17] | 0x80);
             Reseal(b, 1);
             return b;
         },
         "frame 2 of 3: unused bytes are not zero"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        const QByteArray bytes = c.make();
        const QString path = dir.filePath(QStringLiteral("bad %1.kxrec").arg(QString::fromLatin1(c.what)));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QString error;
        const auto rec = ReadRecording(path, &error);
        EXPECT_FALSE(rec) << c.what;
        EXPECT_TRUE(error.startsWith(path + QStringLiteral(": "))) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << c.what << ": " << error.toStdString();
    }
    // The good one reads, so the cases above fail for their own fault.
    QString error;
    EXPECT_TRUE(ParseRecording(good, QStringLiteral("good"), &error)) << error.toStdString();
}

TEST(RecordingFile, RefusesWhatIsNoFileOrTooLargeWithoutReadingIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    EXPECT_FALSE(ReadRecording(dir.filePath(QStringLiteral("none.kxrec")), &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("none.kxrec: no such file"))) << error.toStdString();
    EXPECT_FALSE(ReadRecording(dir.path(), &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral(": not a regular file"))) << error.toStdString();
    // A sparse file of 4 GB: refused by its size, never read (reading it
    // would take seconds and the memory of the whole).
    const QString huge = dir.filePath(QStringLiteral("huge.kxrec"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(RecordingBytes(Sample(1)));
        ASSERT_TRUE(f.resize(qint64(4) << 30));
    }
    EXPECT_FALSE(ReadRecording(huge, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("larger than a recording can be"))) << error.toStdString();
}

TEST(RecordingFile, AFailedSaveLeavesTheOldFileAsItWas) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    EXPECT_FALSE(WriteRecording(dir.filePath(QStringLiteral("no/such/folder/r.kxrec")), Sample(2), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no/such/folder/r.kxrec: "))) << error.toStdString();
    EXPECT_FALSE(WriteRecording(dir.filePath(QStringLiteral("empty.kxrec")), Recording{}, &error));

    // The disk fills up half-way (a file-size limit stands in for it).
    const QString path = dir.filePath(QStringLiteral("r.kxrec"));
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
    const bool ok = WriteRecording(path, Sample(20), &error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains(QStringLiteral("bytes written"))) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old contents\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("r.kxrec")});
}

}  // namespace
