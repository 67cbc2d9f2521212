// The spectrum pane under the picture: one channel's magnitude spectrum
// (dBV or V rms against frequency, 0 Hz to half the sample rate), a line of
// its largest peaks and a frequency cursor that a left click or drag on the
// plot places, with the level of the bin under it.
#pragma once

#include "Spectrum.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <QtGui/qrgb.h>

#include <optional>
#include <vector>

class SpectrumPane : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumPane(QWidget* parent = nullptr);

    // What to show: the spectrum (empty: "no frame"), the channel's colour,
    // its name, and the full scale in volts (one sample step is 1/128 of it):
    // the top of the level axis.
    void Show(const Spectrum& spectrum, QRgb colour, const QString& channel, double fullScale);
    void SetScale(SpectrumScale scale);
    SpectrumScale Scale() const { return scale_; }

    // The cursor's frequency in hertz; none: no cursor.
    void SetCursor(std::optional<double> hertz);
    std::optional<double> Cursor() const { return cursor_; }

    // The lines the pane shows above the plot: the channel, window, bin
    // width and cursor; the peaks.
    QString HeadText() const;
    QString PeaksText() const;
    QString CursorText() const;
    const Spectrum& Shown() const { return spectrum_; }
    const std::vector<SpectrumPeak>& Peaks() const { return peaks_; }

    // The plot's area and the level axis' ends, for the mouse and for tests.
    QRect PlotRect() const;
    double LevelTop() const;
    double LevelBottom() const;
    // Frequency at an x of the plot and back.
    double FrequencyAt(double x) const;
    double XOf(double hertz) const;

    QSize sizeHint() const override;

    static constexpr int kPeakCount = 5;
    static constexpr double kDbRange = 80.0;  // dB from the top of the axis to its bottom

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double YOf(double vrms) const;
    int TextLines() const;
    void DrawGrid(QPainter& p) const;

    Spectrum spectrum_;
    std::vector<SpectrumPeak> peaks_;
    QRgb colour_ = 0xffffffffu;
    QString channel_;
    double fullScale_ = 1.65;
    SpectrumScale scale_ = SpectrumScale::Dbv;
    std::optional<double> cursor_;
    QImage grid_;  // the grid and its labels, kept while gridKey_ holds
    QByteArray gridKey_;
};
