// Sessions for sigrok: the archive holds each channel's volts as float32
// exactly, and the real sigrok-cli reads them back, with the sample rate,
// within the precision of its own CSV; spans that cannot be one session are
// refused.
#include "Calibration.h"
#include "SigrokExport.h"
#include "SignalFrames.h"
#include "SigrokRead.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zip.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

RecordedFrame Frame(Signal kind, int chn, int n, const FrameSettings& s) {
    RecordedFrame f;
    const QByteArray b = SignalFrame(kind, chn, n);
    std::memcpy(f.bytes.data(), b.constData(), wire::kFrameLen);
    f.settings = s;
    f.arrivalUs = n * 50000;
    return f;
}

// The archive's members, read back with libzip.
std::map<std::string, QByteArray> Members(const QByteArray& zipBytes) {
    std::map<std::string, QByteArray> out;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(zipBytes.constData(), zip_uint64_t(zipBytes.size()), 0, &err);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (!z) {
        if (src) zip_source_free(src);
        zip_error_fini(&err);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0) continue;
        QByteArray data(qsizetype(st.size), '\0');
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        if (f) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        out[st.name] = data;
    }
    zip_close(z);
    zip_error_fini(&err);
    return out;
}

// The volts a channel's frames give, in order.
std::vector<float> Volts(const std::vector<RecordedFrame>& frames, int chn) {
    std::vector<float> v;
    for (const RecordedFrame& f : frames) {
        if (f.bytes[wire::kFrameChannel] != chn) continue;
        for (int k = 0; k < 256; ++k)
            v.push_back(float(
                SampleVolts(f.bytes[std::size_t(k)], f.bytes[wire::kFrameGround], f.settings.probe[std::size_t(chn)])));
    }
    return v;
}

TEST(SigrokExport, SigrokReadsTheChannelsBackWithTheirSampleRate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* what;
        int sweep, ensmall;
        std::vector<int> order;  // channels of the frames in order of arrival
        std::uint64_t rate;      // the whole hertz sigrok keeps
        const char* period;      // as the description gives it
        const char* exact;
    };
    const std::vector<Case> cases = {
        {"CH1 and CH3, 10 ms/div X 8", 5, 1, {0, 2, 0, 2, 0, 2}, 39063, "25.6 us", "39062.5 Hz"},
        {"CH2 alone, the fastest", 0, 1, {1}, 1250000, "0.8 us", "1250000 Hz"},
        {"all three, 1 ms/div X 2", 2, 4, {0, 1, 2, 0, 1, 2}, 78125, "12.8 us", "78125 Hz"},
        {"CH1, 5 ms/div X 2", 4, 4, {0, 0}, 19531, "51.2 us", "19531.25 Hz"},
    };
    for (const Case& c : cases) {
        FrameSettings s;
        s.sweep = c.sweep;
        s.ensmall = c.ensmall;
        s.position = 512;
        s.probe = {1.0, 1.0, 10.0};
        std::vector<RecordedFrame> frames;
        for (std::size_t n = 0; n < c.order.size(); ++n) frames.push_back(Frame(Signal::Busy, c.order[n], int(n), s));
        const QString path = dir.filePath(QStringLiteral("case %1.sr").arg(c.rate));
        QString error;
        SigrokSummary sum;
        ASSERT_TRUE(WriteSigrokSession(path, frames, &error, &sum)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(sum.samplerate, c.rate) << c.what;
        EXPECT_EQ(sum.framesLeftOut, 0) << c.what;

        // The archive: one float32 of volts per sample, exactly the viewer's.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto members = Members(file.readAll());
        ASSERT_EQ(members.count("version"), 1u) << c.what;
        EXPECT_EQ(members.at("version"), QByteArray("2"));
        const QString meta = QString::fromUtf8(members.at("metadata"));
        EXPECT_TRUE(meta.contains(QStringLiteral("samplerate=%1 Hz").arg(c.rate))) << meta.toStdString();
        EXPECT_TRUE(meta.contains(QString::fromLatin1(c.period))) << meta.toStdString();
        EXPECT_TRUE(meta.contains(QString::fromLatin1(c.exact))) << meta.toStdString();
        EXPECT_TRUE(meta.contains(QStringLiteral("successive acquisitions")) ||
                    meta.contains(QStringLiteral("one channel after another")))
            << meta.toStdString();
        const std::vector<int>& chans = sum.channels;
        for (std::size_t i = 0; i < chans.size(); ++i) {
            const std::string name = "analog-1-" + std::to_string(i + 1) + "-1";
            ASSERT_EQ(members.count(name), 1u) << c.what << " " << name;
            const QByteArray& d = members.at(name);
            const std::vector<float> want = Volts(frames, chans[i]);
            ASSERT_EQ(d.size(), qsizetype(want.size() * 4)) << c.what;
            for (std::size_t k = 0; k < want.size(); ++k) {
                const float got = std::bit_cast<float>(qFromLittleEndian<std::uint32_t>(d.constData() + 4 * k));
                ASSERT_EQ(got, want[k]) << c.what << " " << name << " sample " << k;
            }
        }

        // sigrok-cli: the rate, the channels' names, and the values within
        // what its CSV writes (six significant digits).
        const SigrokRead r = ReadWithSigrok(path);
        ASSERT_TRUE(r.ok) << "sigrok-cli could not read " << path.toStdString();
        EXPECT_TRUE(r.show.contains(QStringLiteral("Samplerate: %1\n").arg(c.rate))) << r.show.toStdString();
        for (int chn : chans) EXPECT_TRUE(r.show.contains(QStringLiteral("- CH%1: analog").arg(chn + 1)));
        const std::size_t samples = 256 * (c.order.size() / chans.size());
        ASSERT_EQ(r.rows.size(), samples) << c.what;
        for (std::size_t i = 0; i < chans.size(); ++i) {
            const std::vector<float> want = Volts(frames, chans[i]);
            for (std::size_t k = 0; k < samples; ++k) {
                ASSERT_EQ(r.rows[k].size(), chans.size());
                ASSERT_NEAR(r.rows[k][i], want[k], 5.01e-6 * std::fabs(want[k]) + 1e-30)
                    << c.what << " CH" << chans[i] + 1 << " sample " << k;
            }
        }
    }
}

TEST(SigrokExport, GivesEveryChannelTheLengthOfTheShortestAndSaysSo) {
    FrameSettings s;
    s.sweep = 1;
    s.ensmall = 2;
    s.position = 768;
    // CH2 was switched on after CH1's first two frames.
    std::vector<RecordedFrame> frames;
    const std::vector<int> order = {0, 0, 1, 0, 1};
    for (std::size_t n = 0; n < order.size(); ++n) frames.push_back(Frame(Signal::Ramp, order[n], int(n), s));
    QString error;
    SigrokSummary sum;
    const auto bytes = SigrokSessionBytes(frames, &error, &sum);
    ASSERT_TRUE(bytes) << error.toStdString();
    EXPECT_EQ(sum.framesPerChannel, 2);
    EXPECT_EQ(sum.framesLeftOut, 1);
    EXPECT_TRUE(sum.description.contains(QStringLiteral("1 older frame(s) left out")));
    // CH1's newest two frames, not its first two.
    const auto members = Members(*bytes);
    const QByteArray& d = members.at("analog-1-1-1");
    std::vector<RecordedFrame> newest = {frames[1], frames[3]};
    const std::vector<float> want = Volts(newest, 0);
    ASSERT_EQ(d.size(), qsizetype(want.size() * 4));
    for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(std::bit_cast<float>(qFromLittleEndian<std::uint32_t>(d.constData() + 4 * k)), want[k]) << k;
}

TEST(SigrokExport, RefusesASpanWhoseFramesDifferInRateOrWindow) {
    FrameSettings s;
    s.sweep = 1;
    s.ensmall = 2;
    s.position = 768;
    struct Case {
        const char* what;
        void (*change)(FrameSettings&);
        const char* says;
    };
    const std::vector<Case> cases = {
        {"range", [](FrameSettings& x) { x.sweep = 2; }, "differ in sample rate"},
        {"magnify", [](FrameSettings& x) { x.ensmall = 4; }, "differ in sample rate"},
        {"window", [](FrameSettings& x) { x.position = 800; }, "differ in their window"},
    };
    for (const Case& c : cases) {
        FrameSettings other = s;
        c.change(other);
        const std::vector<RecordedFrame> frames = {Frame(Signal::Busy, 0, 0, s), Frame(Signal::Busy, 0, 1, other)};
        QString error;
        EXPECT_FALSE(SigrokSessionBytes(frames, &error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.says))) << c.what << ": " << error.toStdString();
    }
    // What does not change the time axis is no reason: trigger, bias, probe.
    FrameSettings other = s;
    other.trgLevel = 3;
    other.bias = 40;
    other.probe[0] = 10.0;
    QString error;
    EXPECT_TRUE(SigrokSessionBytes({Frame(Signal::Busy, 0, 0, s), Frame(Signal::Busy, 0, 1, other)}, &error))
        << error.toStdString();
    EXPECT_FALSE(SigrokSessionBytes({}, &error));
}

}  // namespace
