// The shown traces as CSV: a few "#" lines that say what was captured and
// how, a column header, then one row per display unit (256) with the time
// from the trigger marker in seconds and one column of calibrated volts per
// channel. Numbers are the shortest text that reads back as the same double,
// with "." as the decimal point whatever the locale.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

struct CsvCapture {
    QDateTime saved;         // written with its offset from UTC
    QString port;            // the serial port the frames came from
    QString rangeCaption;    // "0.5ms/DIV"
    QString magnifyCaption;  // "X  4"
    int position = 0;        // the position bar's value
    int sweepRow = 0;        // the Range index 0..5
    int ensmall = 1;         // device samples per row
    int trgChn = 0;          // 0..2
    bool rising = true;
    int level = 128;  // the trigger bar
    int bias = 128;   // the bias bar

    struct Column {
        int chn = 0;       // 0..2
        QByteArray frame;  // the channel's last frame, 267 bytes
        double probe = 1.0;
    };
    std::vector<Column> columns;  // in the order CH1, CH2, CH3
};

// The whole file. Columns whose frame is not a whole frame are left out.
QByteArray CsvText(const CsvCapture& capture);

// Writes CsvText to path through a temporary file beside it that replaces
// path only once complete, so a failed write leaves nothing half-written
// under that name. On failure returns false and says why in *error.
bool WriteCsv(const QString& path, const CsvCapture& capture, QString* error);
