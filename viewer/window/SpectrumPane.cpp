#include "SpectrumPane.h"

#include "Calibration.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

const QColor kBack(0, 0, 0);
const QColor kGrid(64, 64, 64);
const QColor kText(208, 208, 208);
const QColor kCursor(80, 160, 255);  // the time cursors' blue
const QColor kPeak(255, 255, 0);     // the markers' yellow

// A step of 1, 2 or 5 times a power of ten, so that about `lines` fit in
// `span`.
double NiceStep(double span, int lines) {
    if (!(span > 0.0)) return 1.0;
    const double raw = span / std::max(1, lines);
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    return 10.0 * p;
}

QString LevelText(double vrms, SpectrumScale scale) {
    if (scale == SpectrumScale::VoltsRms) return FormatReading(vrms, QStringLiteral("V"));
    return QString::number(Dbv(vrms), 'f', 1) + QStringLiteral(" dBV");
}

}  // namespace

SpectrumPane::SpectrumPane(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

QSize SpectrumPane::sizeHint() const { return QSize(480, fontMetrics().height() * 12); }

int SpectrumPane::TextLines() const { return 2; }

QRect SpectrumPane::PlotRect() const {
    const QFontMetrics fm = fontMetrics();
    const int left = fm.horizontalAdvance(QStringLiteral("-100 dBV")) + 8;
    const int top = fm.height() * TextLines() + 6;
    const int bottom = fm.height() + 4;  // the frequency labels
    return QRect(QPoint(left, top),
                 QPoint(std::max(left + 10, width() - 10), std::max(top + 10, height() - 1 - bottom)));
}

double SpectrumPane::LevelTop() const {
    if (scale_ == SpectrumScale::VoltsRms) return fullScale_;
    // The next 10 dB above a sine of full scale.
    return std::ceil(Dbv(fullScale_ / std::numbers::sqrt2) / 10.0) * 10.0;
}

double SpectrumPane::LevelBottom() const { return scale_ == SpectrumScale::VoltsRms ? 0.0 : LevelTop() - kDbRange; }

double SpectrumPane::YOf(double vrms) const {
    const QRect r = PlotRect();
    const double top = LevelTop(), bottom = LevelBottom();
    const double v = SpectrumLevel(vrms, scale_);
    const double f = std::clamp((top - v) / (top - bottom), 0.0, 1.0);
    return r.top() + f * r.height();
}

double SpectrumPane::FrequencyAt(double x) const {
    const QRect r = PlotRect();
    const double nyquist = spectrum_.Empty() ? 0.0 : spectrum_.NyquistFrequency();
    return std::clamp((x - r.left()) / std::max(1, r.width()), 0.0, 1.0) * nyquist;
}

double SpectrumPane::XOf(double hertz) const {
    const QRect r = PlotRect();
    const double nyquist = spectrum_.Empty() ? 0.0 : spectrum_.NyquistFrequency();
    return r.left() + (nyquist > 0.0 ? std::clamp(hertz / nyquist, 0.0, 1.0) : 0.0) * r.width();
}

void SpectrumPane::Show(const Spectrum& spectrum, QRgb colour, const QString& channel, double fullScale) {
    spectrum_ = spectrum;
    peaks_ = LargestPeaks(spectrum_, kPeakCount);
    colour_ = colour | 0xff000000u;
    channel_ = channel;
    if (std::isfinite(fullScale) && fullScale > 0.0) fullScale_ = fullScale;
    if (isVisible()) update();
}

void SpectrumPane::SetScale(SpectrumScale scale) {
    scale_ = scale;
    update();
}

void SpectrumPane::SetCursor(std::optional<double> hertz) {
    if (hertz && !std::isfinite(*hertz)) hertz.reset();
    cursor_ = hertz;
    update();
}

QString SpectrumPane::HeadText() const {
    if (spectrum_.Empty()) return channel_ + QStringLiteral(": no frame");
    return channel_ + QStringLiteral(" ") + WindowName(spectrum_.window) + QStringLiteral(", bin ") +
           FormatReading(spectrum_.binWidth, QStringLiteral("Hz")) + QStringLiteral("   ") + CursorText();
}

QString SpectrumPane::PeaksText() const {
    QStringList parts;
    for (const SpectrumPeak& p : peaks_) parts << PeakText(p, scale_);
    return QStringLiteral("peaks: ") + (parts.isEmpty() ? NotDefinedText() : parts.join(QStringLiteral(",  ")));
}

QString SpectrumPane::CursorText() const {
    if (!cursor_) return QStringLiteral("cursor: click the spectrum");
    if (spectrum_.Empty()) return QStringLiteral("cursor ") + FormatReading(*cursor_, QStringLiteral("Hz"));
    const int bin = std::clamp(int(std::lround(*cursor_ / spectrum_.binWidth)), 0, int(spectrum_.vrms.size()) - 1);
    return QStringLiteral("cursor ") + FormatReading(*cursor_, QStringLiteral("Hz")) + QStringLiteral(": ") +
           LevelText(spectrum_.vrms[std::size_t(bin)], scale_) + QStringLiteral(" at ") +
           FormatReading(spectrum_.Frequency(bin), QStringLiteral("Hz"));
}

void SpectrumPane::DrawGrid(QPainter& p) const {
    const QFontMetrics fm = fontMetrics();
    p.fillRect(rect(), kBack);
    const QRect r = PlotRect();
    // Level grid and its labels.
    const double top = LevelTop(), bottom = LevelBottom();
    const double levelStep = scale_ == SpectrumScale::Dbv ? 10.0 : NiceStep(top - bottom, 5);
    for (double v = top; v >= bottom - 1e-9; v -= levelStep) {
        const double y = r.top() + (top - v) / (top - bottom) * r.height();
        p.setPen(kGrid);
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        p.setPen(kText);
        const QString label = scale_ == SpectrumScale::Dbv ? QString::number(v, 'f', 0) + QStringLiteral(" dBV")
                                                           : FormatReading(v, QStringLiteral("V"));
        p.drawText(QRectF(0, y - fm.height() / 2.0, r.left() - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   label);
    }
    if (spectrum_.Empty()) return;
    // Frequency grid and its labels.
    const double nyquist = spectrum_.NyquistFrequency();
    const double fStep = NiceStep(nyquist, 8);
    for (double f = 0.0; f <= nyquist + 1e-9; f += fStep) {
        const double x = XOf(f);
        p.setPen(kGrid);
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        p.setPen(kText);
        const QString label = f == 0.0 ? QStringLiteral("0 Hz") : FormatReading(f, QStringLiteral("Hz"));
        const double w = fm.horizontalAdvance(label);
        p.drawText(QPointF(std::clamp(x - w / 2.0, 0.0, width() - w), r.bottom() + fm.ascent() + 3), label);
    }
}

void SpectrumPane::paintEvent(QPaintEvent*) {
    // The grid and its labels change with the size, the scale and the
    // sample rate only: drawn once and kept.
    const double ratio = devicePixelRatioF();
    const QByteArray key = QByteArray::number(width()) + ',' + QByteArray::number(height()) + ',' +
                           QByteArray::number(ratio) + ',' + QByteArray::number(int(scale_)) + ',' +
                           QByteArray::number(LevelTop()) + ',' +
                           QByteArray::number(spectrum_.Empty() ? -1.0 : spectrum_.NyquistFrequency());
    if (key != gridKey_) {
        grid_ = QImage(size() * ratio, QImage::Format_RGB32);
        grid_.setDevicePixelRatio(ratio);
        QPainter g(&grid_);
        g.setFont(font());
        DrawGrid(g);
        gridKey_ = key;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), grid_);
    const QFontMetrics fm = fontMetrics();
    p.setPen(kText);
    // As much of each line as the pane's width holds.
    const int textWidth = std::max(10, width() - 8);
    p.drawText(QPoint(4, fm.ascent() + 2), fm.elidedText(HeadText(), Qt::ElideRight, textWidth));
    p.drawText(QPoint(4, fm.height() + fm.ascent() + 2), fm.elidedText(PeaksText(), Qt::ElideRight, textWidth));
    if (spectrum_.Empty()) return;

    const QRect r = PlotRect();
    // The bins, joined.
    QPolygonF line;
    line.reserve(qsizetype(spectrum_.vrms.size()));
    for (std::size_t k = 0; k < spectrum_.vrms.size(); ++k)
        line << QPointF(XOf(spectrum_.Frequency(int(k))), YOf(spectrum_.vrms[k]));
    p.setPen(QPen(QColor::fromRgb(colour_), 1.0));
    p.drawPolyline(line);

    // The peaks: a small mark above each.
    p.setPen(kPeak);
    for (const SpectrumPeak& pk : peaks_) {
        const QPointF at(XOf(pk.frequency), YOf(pk.vrms) - 3.0);
        p.drawLine(at, at + QPointF(-3.0, -5.0));
        p.drawLine(at, at + QPointF(3.0, -5.0));
    }
    if (cursor_) {
        p.setPen(QPen(kCursor, 1.0, Qt::DashLine));
        const double x = XOf(*cursor_);
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
}

void SpectrumPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || spectrum_.Empty()) return QWidget::mousePressEvent(event);
    SetCursor(FrequencyAt(event->position().x()));
}

void SpectrumPane::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || spectrum_.Empty()) return QWidget::mouseMoveEvent(event);
    SetCursor(FrequencyAt(event->position().x()));
}
