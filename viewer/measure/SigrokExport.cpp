#include "SigrokExport.h"

#include "Calibration.h"
#include "SaveWhole.h"

#include <QStringList>
#include <QtEndian>

#include <zip.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

QString ChannelName(int chn) { return QStringLiteral("CH%1").arg(chn + 1); }

// The archive is built in memory and written out by SaveWhole, so that the
// file appears whole or not at all.
class MemoryZip {
public:
    MemoryZip() {
        zip_error_init(&err_);
        src_ = zip_source_buffer_create(nullptr, 0, 0, &err_);
        if (!src_) return;
        zip_source_keep(src_);  // it outlives the archive: the bytes are read from it after closing
        zip_ = zip_open_from_source(src_, ZIP_TRUNCATE, &err_);
    }
    ~MemoryZip() {
        if (zip_) zip_discard(zip_);
        if (src_) zip_source_free(src_);
        zip_error_fini(&err_);
    }
    MemoryZip(const MemoryZip&) = delete;
    MemoryZip& operator=(const MemoryZip&) = delete;

    bool Ok() const { return zip_ != nullptr; }
    // The bytes must stay as they are until Close.
    bool Add(const char* name, const QByteArray& bytes) {
        zip_source_t* s = zip_source_buffer(zip_, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!s) return false;
        if (zip_file_add(zip_, name, s, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(s);
            return false;
        }
        return true;
    }
    std::optional<QByteArray> Close() {
        if (zip_close(zip_) < 0) return std::nullopt;
        zip_ = nullptr;
        if (zip_source_open(src_) < 0) return std::nullopt;
        QByteArray out;
        if (zip_source_seek(src_, 0, SEEK_END) == 0) {
            const zip_int64_t n = zip_source_tell(src_);
            if (n >= 0 && zip_source_seek(src_, 0, SEEK_SET) == 0) {
                out.resize(qsizetype(n));
                if (zip_source_read(src_, out.data(), zip_uint64_t(n)) != n) out.clear();
            }
        }
        zip_source_close(src_);
        if (out.isEmpty()) return std::nullopt;
        return out;
    }
    QString Error() { return QString::fromUtf8(zip_error_strerror(zip_ ? zip_get_error(zip_) : &err_)); }

private:
    zip_error_t err_{};
    zip_source_t* src_ = nullptr;
    zip_t* zip_ = nullptr;
};

bool Refuse(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

std::optional<QByteArray> SigrokSessionBytes(const std::vector<RecordedFrame>& frames, QString* error,
                                             SigrokSummary* summary) {
    if (frames.empty()) return Refuse(error, QStringLiteral("no frames to export")), std::nullopt;
    const FrameSettings& first = frames.front().settings;
    for (const RecordedFrame& f : frames) {
        const FrameSettings& s = f.settings;
        if (s.sweep != first.sweep || s.ensmall != first.ensmall)
            return Refuse(error, QStringLiteral("the frames differ in sample rate (Range or Magnify changed within "
                                                "them); a sigrok session has one sample rate")),
                   std::nullopt;
        if (s.position != first.position)
            return Refuse(error, QStringLiteral("the frames differ in their window (the position changed within "
                                                "them); a sigrok session's samples follow one time axis")),
                   std::nullopt;
        if (!SettingsInRange(s) || f.bytes[wire::kFrameChannel] > 2)
            return Refuse(error, QStringLiteral("a frame's settings are out of range")), std::nullopt;
    }

    // Each channel's frames, in order of arrival.
    std::array<std::vector<const RecordedFrame*>, 3> per;
    for (const RecordedFrame& f : frames) per[f.bytes[wire::kFrameChannel]].push_back(&f);
    SigrokSummary sum;
    std::size_t fewest = frames.size();
    for (int c = 0; c < 3; ++c)
        if (!per[std::size_t(c)].empty()) {
            sum.channels.push_back(c);
            fewest = std::min(fewest, per[std::size_t(c)].size());
        }
    sum.framesPerChannel = int(fewest);
    for (int c : sum.channels) sum.framesLeftOut += int(per[std::size_t(c)].size() - fewest);

    // 0.8 us * 2^row * Magnify's step: 4 * 2^row * step / 5 us, written as the
    // one division that gives its short decimal (25.6, not 25.599999999999998).
    sum.exactRate = 5e6 / (double(4 << first.sweep) * first.ensmall);
    sum.samplerate = std::uint64_t(std::llround(sum.exactRate));
    QStringList names;
    for (int c : sum.channels) names << ChannelName(c);
    sum.description =
        QStringLiteral(
            "KALDERIX capture: %1; each channel's samples come from its own acquisitions, one channel "
            "after another (not simultaneous); %2 frame(s) of %3 samples per channel, one after another, "
            "time continuous within a frame only; sample period exactly %4 us (%5 Hz), the sample rate "
            "here the nearest whole hertz")
            .arg(names.join(QStringLiteral(", ")))
            .arg(sum.framesPerChannel)
            .arg(wire::kFrameSamples)
            .arg(ShortestNumber(double(4 << first.sweep) * first.ensmall / 5.0), ShortestNumber(sum.exactRate));
    if (sum.framesLeftOut > 0)
        sum.description +=
            QStringLiteral("; %1 older frame(s) left out to give every channel the same length").arg(sum.framesLeftOut);

    QString meta;
    meta += QStringLiteral("[global]\ndescription=%1\n\n").arg(sum.description);
    meta +=
        QStringLiteral("[device 1]\nsamplerate=%1 Hz\ntotal analog=%2\n").arg(sum.samplerate).arg(sum.channels.size());
    for (std::size_t i = 0; i < sum.channels.size(); ++i)
        meta += QStringLiteral("analog%1=%2\n").arg(i + 1).arg(ChannelName(sum.channels[i]));

    const QByteArray version("2");
    const QByteArray metadata = meta.toUtf8();
    std::vector<QByteArray> data;
    std::vector<QByteArray> fileNames;
    for (std::size_t i = 0; i < sum.channels.size(); ++i) {
        const auto& list = per[std::size_t(sum.channels[i])];
        QByteArray d(qsizetype(fewest) * wire::kFrameSamples * 4, '\0');
        auto* out = reinterpret_cast<std::uint8_t*>(d.data());
        for (std::size_t k = list.size() - fewest; k < list.size(); ++k) {
            const RecordedFrame& f = *list[k];
            const int ground = f.bytes[wire::kFrameGround] + 256 * f.bytes[wire::kFrameGroundHigh];
            const double probe = f.settings.probe[std::size_t(sum.channels[i])];
            for (int s = 0; s < wire::kFrameSamples; ++s) {
                const float v = float(SampleVolts(f.bytes[std::size_t(s)], ground, probe));
                qToLittleEndian(std::bit_cast<std::uint32_t>(v), out);
                out += 4;
            }
        }
        data.push_back(std::move(d));
        fileNames.push_back(QStringLiteral("analog-1-%1-1").arg(i + 1).toLatin1());
    }

    MemoryZip zip;
    bool ok = zip.Ok() && zip.Add("version", version) && zip.Add("metadata", metadata);
    for (std::size_t i = 0; ok && i < data.size(); ++i) ok = zip.Add(fileNames[i].constData(), data[i]);
    std::optional<QByteArray> bytes;
    if (ok) bytes = zip.Close();
    if (!bytes) return Refuse(error, QStringLiteral("the archive could not be made: ") + zip.Error()), std::nullopt;
    if (summary) *summary = std::move(sum);
    return bytes;
}

bool WriteSigrokSession(const QString& path, const std::vector<RecordedFrame>& frames, QString* error,
                        SigrokSummary* summary) {
    QString why;
    const std::optional<QByteArray> bytes = SigrokSessionBytes(frames, &why, summary);
    if (!bytes || !SaveWhole(path, *bytes, &why)) {
        if (error) *error = path + QStringLiteral(": ") + why;
        return false;
    }
    return true;
}
