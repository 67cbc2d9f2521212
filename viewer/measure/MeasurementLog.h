// The measurement log: one CSV line per frame with the time, the channel,
// its readings in SI units and the trigger state, for as long as the user
// lets it run. Unlike the other files it grows: every line goes to the
// system as soon as it is made (no buffer of our own), so a viewer that is
// killed loses at most the line being written. A write that fails (a full
// disk) or a file that is gone (its folder removed) stops the log with a
// message; nothing else does.
#pragma once

#include "Measurements.h"
#include "TriggerState.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

struct LogEntry {
    std::int64_t timeUs = 0;  // the frame's arrival, microseconds since 1970-01-01 UTC
    int chn = 0;              // 0..2
    Measurement m;
    TrigState trigger = TrigState::OffScreen;  // as the strip shows it with this frame
};

class MeasurementLog {
public:
    MeasurementLog();
    ~MeasurementLog();

    // Starts a log in path (replacing what is there) with its header line.
    // False, with the reason in *error, when it cannot be written.
    bool Start(const QString& path, QString* error);
    void Stop();
    bool Active() const { return file_ != nullptr; }

    // One line; false when the log is not running or has just stopped, with
    // the reason in StopReason().
    bool Write(const LogEntry& e);

    const QString& Path() const { return path_; }
    std::int64_t Lines() const { return lines_; }  // data lines, the header not counted
    std::int64_t Bytes() const { return bytes_; }
    // Why the log stopped by itself (empty when it was stopped or runs).
    const QString& StopReason() const { return reason_; }

    static QByteArray HeaderLine();
    static QByteArray Line(const LogEntry& e);

private:
    bool Put(const QByteArray& line);

    std::unique_ptr<QFile> file_;
    QString path_;
    QString reason_;
    std::int64_t lines_ = 0;
    std::int64_t bytes_ = 0;
};
