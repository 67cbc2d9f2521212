#include "MeasureStrip.h"

#include "Calibration.h"
#include "PictureOverlay.h"
#include "TextLabel.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// The trigger line in the picture's marker colour, the column heads in its
// grid colour.
constexpr QRgb kTriggerTextColor = 0xffffff00u;
constexpr QRgb kHeadColor = 0xffa0a0a0u;
constexpr double kSmallestPoints = 5.0;

// The widest of the readings FormatReading can write for `unit` with these
// prefixes in this font: three significant digits in each of their places,
// the widest digit everywhere, with a minus sign where one may stand.
QString Widest(const QFontMetrics& fm, const QString& unit, bool negative,
               std::initializer_list<const char16_t*> prefixes) {
    QChar digit = u'0';
    for (char16_t d = u'0'; d <= u'9'; ++d)
        if (fm.horizontalAdvance(QChar(d)) > fm.horizontalAdvance(digit)) digit = QChar(d);
    const QString dd = QString(2, digit), ddd = QString(3, digit);
    QString widest;
    for (const char16_t* p : prefixes)
        for (const QString& m : {QString(digit) + u'.' + dd, dd + u'.' + QString(digit), ddd}) {
            const QString t = (negative ? QStringLiteral("-") : QString()) + m + u' ' + QString::fromUtf16(p) + unit;
            if (fm.horizontalAdvance(t) > fm.horizontalAdvance(widest)) widest = t;
        }
    return widest;
}

// The widest text each column of a channel's row can hold (the channel,
// five levels, frequency, period, duty, volts per division, its mark), with
// the prefixes the instrument's ranges reach: levels from a step at the
// smallest probe factor to the input's range at the largest (12.9 uV to 33
// kV), frequencies and periods between two samples at the fastest sweep and
// the window at the slowest (19 Hz to 625 kHz, 1.6 us to 52 ms).
std::vector<QStringList> WidestCells(const QFontMetrics& fm) {
    const QString volts = Widest(fm, QStringLiteral("V"), true, {u"\u00b5", u"m", u"", u"k"});
    std::vector<QStringList> c;
    c.push_back({QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("CH3")});
    for (int i = 0; i < 5; ++i) c.push_back({volts, NotDefinedText()});
    const QString hz = Widest(fm, QStringLiteral("Hz"), false, {u"", u"k"});
    const QString s = Widest(fm, QStringLiteral("s"), false, {u"\u00b5", u"m"});
    c.push_back({hz, QStringLiteral("< ") + hz, NotDefinedText()});
    c.push_back({s, QStringLiteral("> ") + s, NotDefinedText()});
    c.push_back({QStringLiteral("100.0 %"), QStringLiteral("99.9 %"), NotDefinedText()});
    c.push_back({Widest(fm, QStringLiteral("V"), false, {u"\u00b5", u"m", u"", u"k"})});
    c.push_back({QStringLiteral("no frame"), QStringLiteral("clipped")});
    return c;
}

// The widest cursors' line: the cursors stand anywhere, so their times and
// volts may be as small as the readings' formatting writes.
QString WidestCursorLine(const QFontMetrics& fm) {
    const auto all = {u"p", u"n", u"\u00b5", u"m", u"", u"k", u"M", u"G"};
    const QString t = Widest(fm, QStringLiteral("s"), true, all);
    const QString v = Widest(fm, QStringLiteral("V"), true, all);
    const QString hz = Widest(fm, QStringLiteral("Hz"), false, all);
    return QStringLiteral("Cursors CH1  t1 %1  t2 %1  \u0394t %1  1/\u0394t %2  V1 %3  V2 %3  \u0394V %3")
        .arg(t, hz, v);
}

}  // namespace

MeasureStrip::MeasureStrip(QWidget* parent) : QWidget(parent) {
    // Black like the picture, so the traces' colours read the same here.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0));
    setPalette(pal);
    // Ten columns across the window's width: the panel's font (SetBaseFont),
    // smaller when their widest texts need it.
    QFont f = font();
    if (f.pointSizeF() > 0) f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1.0));
    base_ = f;
    setFont(f);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(4, 2, 4, 2);
    grid_->setHorizontalSpacing(4);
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
    // window's). A label measures as a line of text only once it has one.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < heads.size(); ++col) {
            Cell(row, col)->SetText(NotDefinedText());
            Cell(row, col)->setVisible(false);
        }
}

void MeasureStrip::Keep(TextLabel* l) {
    QSizePolicy p = l->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    l->setSizePolicy(p);
}

void MeasureStrip::SetBaseFont(const QFont& font) {
    base_ = font;
    FitColumns();
}

void MeasureStrip::SetViewScale(double scale) {
    scale_ = scale;
    const int m = int(std::lround(4 * scale)), v = int(std::lround(2 * scale));
    grid_->setContentsMargins(m, v, m, v);
    grid_->setHorizontalSpacing(int(std::lround(4 * scale)));
    FitColumns();
}

void MeasureStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) FitColumns();
}

void MeasureStrip::FitColumns() {
    // Every column as wide as its widest text, all of them across the
    // strip's width: the font is made smaller until they fit. Nothing is
    // ever cut, and no text moves the columns.
    QFont f = base_;
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * scale_);
    const QStringList heads = ChannelReadout::Heads();
    const QMargins m = grid_->contentsMargins();
    std::vector<int> widths;
    for (;;) {
        const QFontMetrics fm(f);
        const std::vector<QStringList> cells = WidestCells(fm);
        widths.assign(cells.size(), 0);
        int total = m.left() + m.right() + grid_->horizontalSpacing() * int(cells.size() - 1);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (int(c) < heads.size()) widths[c] = fm.horizontalAdvance(heads[int(c)]);
            for (const QString& t : cells[c]) widths[c] = std::max(widths[c], fm.horizontalAdvance(t));
            total += widths[c];
        }
        // The cursors' readings on one line when they fit, else on two.
        splitCursors_ = fm.horizontalAdvance(WidestCursorLine(fm)) > width() - m.left() - m.right();
        if (width() <= 0 || total <= width() || f.pointSizeF() <= kSmallestPoints * scale_) break;
        f.setPointSizeF(f.pointSizeF() - 0.25);
    }
    if (f != font()) setFont(f);
    // Set again only when changed: each setting lays the strip out anew.
    for (std::size_t c = 0; c < widths.size(); ++c)
        if (grid_->columnMinimumWidth(int(c)) != widths[c]) grid_->setColumnMinimumWidth(int(c), widths[c]);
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
    if (cursors) {
        // Times on the first line, volts on the second, when one line would
        // not hold them all.
        const qsizetype volts = cursors->text.indexOf(QStringLiteral("  V1 "));
        if (splitCursors_ && volts > 0) {
            Paint(Wide(wide++), kTimeCursorColor, cursors->text.left(volts));
            Paint(Wide(wide++), kTimeCursorColor, cursors->text.mid(volts + 2));
        } else {
            Paint(Wide(wide++), kTimeCursorColor, cursors->text);
        }
    }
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
