#include "MeasurementLog.h"

#include "Calibration.h"

#include <QDateTime>
#include <QFileInfo>

#include <cerrno>

namespace {

// ISO 8601 to the millisecond, with the offset from UTC written out.
QByteArray Stamp(std::int64_t us) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(us / 1000);
    const int offset = t.offsetFromUtc();
    const int mins = (offset < 0 ? -offset : offset) / 60;
    return (t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
            QStringLiteral("%1:%2").arg(mins / 60, 2, 10, QLatin1Char('0')).arg(mins % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

const char* TriggerWord(TrigState s) {
    switch (s) {
        case TrigState::Triggered: return "triggered";
        case TrigState::Auto: return "auto";
        case TrigState::Hold: return "hold";
        case TrigState::OffScreen: break;
    }
    return "off-screen";
}

void Field(QByteArray& out, const std::optional<double>& v) {
    out += ',';
    if (v) out += ShortestNumber(*v).toLatin1();
}

}  // namespace

MeasurementLog::MeasurementLog() = default;
MeasurementLog::~MeasurementLog() = default;

QByteArray MeasurementLog::HeaderLine() {
    return QByteArrayLiteral("time,channel,Vpp_V,Vmax_V,Vmin_V,Vmean_V,Vrms_V,f_Hz,T_s,duty,clipped,trigger\n");
}

QByteArray MeasurementLog::Line(const LogEntry& e) {
    QByteArray out;
    out.reserve(160);
    out += Stamp(e.timeUs);
    out += ",CH";
    out += char('1' + (e.chn >= 0 && e.chn <= 2 ? e.chn : 0));
    const Measurement& m = e.m;
    const auto some = [&](double v) { return m.valid ? std::optional<double>(v) : std::nullopt; };
    Field(out, some(m.vpp));
    Field(out, some(m.vmax));
    Field(out, some(m.vmin));
    Field(out, m.vmean);
    Field(out, m.vrms);
    Field(out, m.frequency);
    Field(out, m.period);
    Field(out, m.duty);
    out += m.clipped ? ",1," : ",0,";
    out += TriggerWord(e.trigger);
    out += '\n';
    return out;
}

bool MeasurementLog::Start(const QString& path, QString* error) {
    Stop();
    reason_.clear();
    auto f = std::make_unique<QFile>(path);
    // Unbuffered: each write is the system's at once.
    if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error) *error = path + QStringLiteral(": ") + f->errorString();
        return false;
    }
    file_ = std::move(f);
    path_ = path;
    lines_ = 0;
    bytes_ = 0;
    if (!Put(HeaderLine())) {
        if (error) *error = reason_;
        return false;
    }
    return true;
}

void MeasurementLog::Stop() { file_.reset(); }

bool MeasurementLog::Write(const LogEntry& e) {
    if (!file_) return false;
    if (!Put(Line(e))) return false;
    ++lines_;
    return true;
}

bool MeasurementLog::Put(const QByteArray& line) {
    errno = 0;
    const qint64 n = file_->write(line);
    if (n != line.size()) {
        const int why = errno;
        const QString text = why ? qt_error_string(why) : file_->errorString();
        if (n > 0) bytes_ += n;
        reason_ = QStringLiteral("The measurement log %1 stopped after %2 lines: %3").arg(path_).arg(lines_).arg(text);
        file_.reset();
        return false;
    }
    bytes_ += n;
    // A log whose file was removed, or whose folder was, would go on into a
    // file nobody can find.
    if (!QFileInfo::exists(path_)) {
        reason_ = QStringLiteral("The measurement log %1 stopped after %2 lines: the file or its folder is gone")
                      .arg(path_)
                      .arg(lines_);
        file_.reset();
        return false;
    }
    return true;
}
