#include "SaveWhole.h"

#include <QSaveFile>

#include <cerrno>

bool SaveWhole(const QString& path, QByteArrayView data, QString* error) {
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
    const qint64 written = file.write(data.data(), data.size());
    if (written != data.size()) {
        const int why = errno;
        if (error) {
            const QString reason =
                file.error() != QFileDevice::NoError ? file.errorString() : qt_error_string(why ? why : EIO);
            *error =
                QStringLiteral("%1 of %2 bytes written: %3").arg(qMax<qint64>(written, 0)).arg(data.size()).arg(reason);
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
