#include "StatisticsStrip.h"

#include "Calibration.h"
#include "TextLabel.h"

#include <QFont>
#include <QGridLayout>
#include <QPalette>

#include <algorithm>

namespace {

constexpr QRgb kHeadColor = 0xffa0a0a0u;

// What each row of a channel shows, and the unit of each reading.
const char* const kRowNames[] = {"min", "max", "mean", "\u03c3", "n"};

QString Value(int reading, double v) {
    if (reading <= 4) return FormatReading(v, QStringLiteral("V"));
    if (reading == 5) return FormatReading(v, QStringLiteral("Hz"));
    if (reading == 6) return FormatReading(v, QStringLiteral("s"));
    return QString::number(v * 100.0, 'f', 1) + QStringLiteral(" %");
}

QString CellText(const RunningStat& s, int row, int reading) {
    if (row == 4) return QString::number(s.count);
    if (s.count == 0) return NotDefinedText();
    switch (row) {
        case 0: return Value(reading, s.min);
        case 1: return Value(reading, s.max);
        case 2: return Value(reading, s.mean);
        default: return s.StdDev() ? Value(reading, *s.StdDev()) : NotDefinedText();
    }
}

void Paint(TextLabel* l, QRgb color, const QString& text) {
    const QColor want = QColor::fromRgb(color | 0xff000000u);
    if (!l->testAttribute(Qt::WA_SetPalette) || l->palette().color(QPalette::WindowText) != want) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, want);
        l->setPalette(pal);
    }
    l->SetText(text);
    l->setVisible(true);
}

}  // namespace

StatisticsStrip::StatisticsStrip(QWidget* parent) : QWidget(parent) {
    // Black like the picture and the measurements strip.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0));
    setPalette(pal);
    QFont f = font();
    if (f.pointSizeF() > 0) f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1.0));
    setFont(f);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(4, 2, 4, 2);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(0);
    const QStringList heads = QStringList{QStringLiteral("statistics")} << MeasurementNames();
    for (int c = 0; c < heads.size(); ++c) {
        TextLabel* h = new TextLabel(this);
        Paint(h, kHeadColor, heads[c]);
        grid_->addWidget(h, 0, c);
        header_.push_back(h);
    }
    grid_->setColumnStretch(int(heads.size()), 1);
}

TextLabel* StatisticsStrip::Cell(int row, int col) {
    while (int(cells_.size()) <= row) cells_.emplace_back();
    std::vector<TextLabel*>& r = cells_[std::size_t(row)];
    while (int(r.size()) <= col) {
        TextLabel* l = new TextLabel(this);
        grid_->addWidget(l, 1 + row, int(r.size()));
        r.push_back(l);
    }
    return r[std::size_t(col)];
}

void StatisticsStrip::Show(const Statistics& stats, const std::array<bool, 3>& channels,
                           const std::array<QRgb, 3>& colors) {
    int row = 0;
    for (int chn = 0; chn < 3; ++chn) {
        if (!channels[std::size_t(chn)]) continue;
        for (int r = 0; r < 5; ++r, ++row) {
            const QRgb color = colors[std::size_t(chn)];
            Paint(Cell(row, 0), color, QStringLiteral("CH%1 %2").arg(chn + 1).arg(QString::fromUtf8(kRowNames[r])));
            for (int reading = 0; reading < kReadingCount; ++reading)
                Paint(Cell(row, 1 + reading), color, CellText(stats.Cell(chn, reading), r, reading));
        }
    }
    for (int r = row; r < int(cells_.size()); ++r)
        for (TextLabel* l : cells_[std::size_t(r)]) l->setVisible(false);
    rows_ = row;
}

QStringList StatisticsStrip::Lines() const {
    QStringList out;
    for (int r = 0; r < rows_; ++r) {
        const std::vector<TextLabel*>& cells = cells_[std::size_t(r)];
        QString line = cells[0]->Text();
        for (std::size_t c = 1; c < cells.size(); ++c)
            line += QStringLiteral("  ") + header_[c]->Text() + QLatin1Char(' ') + cells[c]->Text();
        out << line;
    }
    return out;
}
