#include "MeasureStrip.h"

#include "Calibration.h"
#include "PictureOverlay.h"
#include "TextLabel.h"

#include <QFont>
#include <QGridLayout>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

// The trigger line in the picture's marker colour, the column heads in its
// grid colour.
constexpr QRgb kTriggerTextColor = 0xffffff00u;
constexpr QRgb kHeadColor = 0xffa0a0a0u;

}  // namespace

MeasureStrip::MeasureStrip(QWidget* parent) : QWidget(parent) {
    // Black like the picture, so the traces' colours read the same here.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0));
    setPalette(pal);
    // Ten columns across the window's width: a point smaller than the panel.
    QFont f = font();
    if (f.pointSizeF() > 0) f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1.0));
    base_ = f;
    setFont(f);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(4, 2, 4, 2);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(0);
    const QStringList heads = ChannelReadout::Heads();
    for (int c = 0; c < heads.size(); ++c) {
        TextLabel* h = new TextLabel(this);
        Keep(h);
        Paint(h, kHeadColor, heads[c]);
        grid_->addWidget(h, 0, c);
        header_.push_back(h);
    }
    grid_->setColumnStretch(int(heads.size()), 1);
    // Room for all three channels from the start, so that switching
    // channels changes what the strip shows, not its height (nor the
    // window's).
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < heads.size(); ++col) Cell(row, col)->setVisible(false);
}

void MeasureStrip::Keep(TextLabel* l) {
    QSizePolicy p = l->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    l->setSizePolicy(p);
}

void MeasureStrip::SetViewScale(double scale) {
    QFont f = base_;
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * scale);
    setFont(f);
    const int m = int(std::lround(4 * scale)), v = int(std::lround(2 * scale));
    grid_->setContentsMargins(m, v, m, v);
    grid_->setHorizontalSpacing(int(std::lround(6 * scale)));
}

void MeasureStrip::Paint(TextLabel* l, QRgb color, const QString& text) {
    // Each frame shows mostly what the last one did: a label whose colour
    // is already its own is left alone (making the palette again is dear).
    const QColor want = QColor::fromRgb(color | 0xff000000u);
    if (!l->testAttribute(Qt::WA_SetPalette) || l->palette().color(QPalette::WindowText) != want) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, want);
        l->setPalette(pal);
    }
    l->SetText(text);
    l->setVisible(true);
}

TextLabel* MeasureStrip::Cell(int row, int col) {
    while (int(cells_.size()) <= row) cells_.emplace_back();
    std::vector<TextLabel*>& r = cells_[std::size_t(row)];
    while (int(r.size()) <= col) {
        TextLabel* l = new TextLabel(this);
        Keep(l);
        grid_->addWidget(l, 1 + row, int(r.size()));
        r.push_back(l);
    }
    return r[std::size_t(col)];
}

TextLabel* MeasureStrip::Wide(int row) {
    while (int(wide_.size()) <= row) {
        TextLabel* l = new TextLabel(this);
        // Under the three channel rows, across the whole table.
        grid_->addWidget(l, 4 + int(wide_.size()), 0, 1, -1);
        wide_.push_back(l);
    }
    return wide_[std::size_t(row)];
}

void MeasureStrip::Show(const Readout& readout, const std::optional<CursorReadout>& cursors) {
    int row = 0;
    for (const ChannelReadout& c : readout.channels) {
        for (int col = 0; col < c.cells.size(); ++col) Paint(Cell(row, col), c.color, c.cells[col]);
        ++row;
    }
    for (int r = row; r < int(cells_.size()); ++r)
        for (TextLabel* l : cells_[std::size_t(r)]) l->setVisible(false);
    for (TextLabel* h : header_) h->setVisible(row > 0);  // its room kept
    channelRows_ = row;

    int wide = 0;
    Paint(Wide(wide++), kTriggerTextColor,
          readout.trigger.text + QStringLiteral("    ") + FormatReading(readout.timePerDiv, QStringLiteral("s/div")));
    if (cursors) Paint(Wide(wide++), kTimeCursorColor, cursors->text);
    for (int r = wide; r < int(wide_.size()); ++r) wide_[std::size_t(r)]->setVisible(false);
    wideRows_ = wide;
}

QStringList MeasureStrip::Lines() const {
    QStringList out;
    for (int r = 0; r < channelRows_; ++r) {
        const std::vector<TextLabel*>& cells = cells_[std::size_t(r)];
        QString line = cells[0]->Text();
        for (std::size_t c = 1; c < cells.size(); ++c) {
            if (cells[c]->Text().isEmpty()) continue;
            const QString head = c < header_.size() ? header_[c]->Text() : QString();
            line += QStringLiteral("  ") + (head.isEmpty() ? QString() : head + QLatin1Char(' ')) + cells[c]->Text();
        }
        out << line;
    }
    for (int r = 0; r < wideRows_; ++r) out << wide_[std::size_t(r)]->Text();
    return out;
}

QRgb MeasureStrip::LineColor(int i) const {
    const TextLabel* l = nullptr;
    if (i >= 0 && i < channelRows_) l = cells_[std::size_t(i)][0];
    if (i >= channelRows_ && i < channelRows_ + wideRows_) l = wide_[std::size_t(i - channelRows_)];
    return l ? l->palette().color(QPalette::WindowText).rgb() : 0;
}
