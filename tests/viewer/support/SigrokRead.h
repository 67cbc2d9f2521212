// sigrok-cli's own reading of a session file, for the tests of the export:
// what `--show` says of it and its samples as CSV rows, one number a channel.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

struct SigrokRead {
    bool ok = false;  // both runs of sigrok-cli ended well
    QString show;
    std::vector<std::vector<double>> rows;
};

inline SigrokRead ReadWithSigrok(const QString& path) {
    SigrokRead r;
    QProcess show;
    show.start(QStringLiteral("sigrok-cli"), {QStringLiteral("-i"), path, QStringLiteral("--show")});
    if (!show.waitForFinished(20000) || show.exitCode() != 0) return r;
    r.show = QString::fromUtf8(show.readAllStandardOutput());
    QProcess csv;
    csv.start(QStringLiteral("sigrok-cli"),
              {QStringLiteral("-i"), path, QStringLiteral("-O"), QStringLiteral("csv:header=false:label=off")});
    if (!csv.waitForFinished(20000) || csv.exitCode() != 0) return r;
    for (const QByteArray& line : csv.readAllStandardOutput().split('\n')) {
        // sigrok-cli 0.7 also prints the first channel's values as
        // "CH1: 0.10 V DC" lines; the CSV rows are numbers only.
        if (line.isEmpty() || line.contains(':')) continue;
        std::vector<double> row;
        bool all = true;
        for (const QByteArray& cell : line.split(',')) {
            bool ok = false;
            row.push_back(cell.toDouble(&ok));
            all = all && ok;
        }
        if (all) r.rows.push_back(row);
    }
    r.ok = true;
    return r;
}
