#include "CsvExport.h"

#include "Calibration.h"

#include <QSaveFile>

#include <cerrno>

namespace {

QString ChannelName(int chn) { return QStringLiteral("CH%1").arg(chn + 1); }

// ISO 8601 with the offset written out (+00:00, not Z), so every file says
// the same way when it was saved.
QString Timestamp(const QDateTime& t) {
    const int offset = t.offsetFromUtc();
    const int mins = (offset < 0 ? -offset : offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2").arg(mins / 60, 2, 10, QLatin1Char('0')).arg(mins % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QByteArray CsvText(const CsvCapture& c) {
    std::vector<const CsvCapture::Column*> cols;
    for (const CsvCapture::Column& col : c.columns)
        if (FrameSamples(col.frame).size() == 256) cols.push_back(&col);

    QString head;
    head += QStringLiteral("# KALDERIX capture, saved %1, port %2\n").arg(Timestamp(c.saved), c.port);
    head += QStringLiteral("# range %1, magnify %2, position %3, %4 s per row\n")
                .arg(c.rangeCaption, c.magnifyCaption)
                .arg(c.position)
                .arg(ShortestNumber(RowPeriod(c.sweepRow, c.ensmall)));
    head += QStringLiteral("# trigger %1 %2, level %3; bias %4\n")
                .arg(ChannelName(c.trgChn), c.rising ? QStringLiteral("rising") : QStringLiteral("falling"))
                .arg(c.level)
                .arg(c.bias);
    for (const CsvCapture::Column* col : cols)
        head += QStringLiteral("# %1 ground %2, %3 V per step, probe x%4\n")
                    .arg(ChannelName(col->chn))
                    .arg(FrameGround(col->frame))
                    .arg(ShortestNumber(VoltsPerStep(col->probe)), ShortestNumber(col->probe));
    head += QStringLiteral("# channels come from successive acquisitions; rows are aligned by index\n");
    head += QStringLiteral("time_s");
    for (const CsvCapture::Column* col : cols) head += QLatin1Char(',') + ChannelName(col->chn) + QStringLiteral("_V");
    head += QLatin1Char('\n');

    QByteArray out = head.toUtf8();
    for (int k = 0; k < 256; ++k) {
        out += ShortestNumber(RowTime(k, c.position, c.sweepRow, c.ensmall)).toLatin1();
        for (const CsvCapture::Column* col : cols) {
            out += ',';
            const auto s = FrameSamples(col->frame);
            out += ShortestNumber(SampleVolts(s[std::size_t(k)], FrameGround(col->frame), col->probe)).toLatin1();
        }
        out += '\n';
    }
    return out;
}

bool WriteCsv(const QString& path, const CsvCapture& capture, QString* error) {
    const QByteArray text = CsvText(capture);
    QSaveFile file(path);
    // Unbuffered: a buffered save file flushes only at commit, and a flush
    // that writes part of the buffer before the disk fills up (EFBIG,
    // ENOSPC) is not reported there: commit would put the cut file in place.
    // Written straight through, a short write shows as such and is refused.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error) *error = file.errorString();
        return false;
    }
    errno = 0;
    const qint64 written = file.write(text);
    if (written != text.size()) {
        const int why = errno;
        if (error) {
            *error = file.error() != QFileDevice::NoError ? file.errorString() : qt_error_string(why ? why : EIO);
            *error =
                QStringLiteral("%1 of %2 bytes written: %3").arg(qMax<qint64>(written, 0)).arg(text.size()).arg(*error);
        }
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}
