// The magnitude spectrum of one frame, through FFTW.
//
// A frame is its samples, the sample value of 0 V (the frame's ground), the
// volts of one sample step (probe included) and the true time between two of
// its samples. The transform runs over the ground-referred volts, so a DC
// level shows at 0 Hz: bin 0 is the level the window reads (its weighted
// mean), and the other bins are taken without it, so that a wide window does
// not spread it over them. Each bin reads the RMS volts of a sine that
// stands on it: the window's coherent gain is divided out, so a flat-top
// window reads a sine's level to a hundredth of a dB wherever it falls
// between bins, and the rectangular window keeps Parseval exactly (the bins'
// squares add up to the frame's mean square).
//
// The plan of a transform size is made once and reused for every frame of
// that size; making and dropping plans goes through one lock, as FFTW's
// planner is not safe to run from two threads at once.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

enum class SpectrumWindow { Rectangular, Hann, FlatTop };
enum class SpectrumScale { Dbv, VoltsRms };

// The frame to transform: its samples as they came, the ground level the
// device measured with it, volts per step (probe included) and the time
// between two samples in seconds.
struct SpectrumFrame {
    std::span<const std::uint8_t> samples;
    int ground = 0;
    double voltsPerStep = 0.0;
    double samplePeriod = 0.0;
};

struct SpectrumPeak {
    int bin = 0;
    double frequency = 0.0;  // hertz, refined within the core of the peak's main lobe
    double vrms = 0.0;       // the level of the peak's highest bin
};

struct Spectrum {
    SpectrumWindow window = SpectrumWindow::Rectangular;
    int size = 0;           // samples transformed
    double binWidth = 0.0;  // hertz: the sample rate over the size
    // Bins 0 .. size / 2, RMS volts as read through the window.
    std::vector<double> vrms;
    // The window's equivalent noise bandwidth in bins (1 for rectangular).
    double noiseBandwidth = 1.0;

    bool Empty() const { return vrms.empty(); }
    double Frequency(int bin) const { return bin * binWidth; }
    double NyquistFrequency() const { return (size / 2) * binWidth; }
    // The sum of the bins' squares over the window's noise bandwidth: the
    // frame's mean square (exactly so for the rectangular window).
    double MeanSquare() const;
};

// Half the width of a window's main lobe, in bins: a peak is its lobe, and
// anything higher within it belongs to the same peak.
int MainLobeBins(SpectrumWindow w);
// The name a menu shows: "Rectangular", "Hann", "Flat-top".
QString WindowName(SpectrumWindow w);

// Level in dBV (0 dBV = 1 V rms); levels at or below 1 nV read kDbvFloor.
inline constexpr double kDbvFloor = -180.0;
double Dbv(double vrms);
// A bin's level on the chosen scale.
double SpectrumLevel(double vrms, SpectrumScale scale);
// "2.50 kHz  -3.01 dBV" or "2.50 kHz  707 mV" for a peak.
QString PeakText(const SpectrumPeak& p, SpectrumScale scale);

// The largest `count` peaks, highest first: bins above their neighbours,
// each standing apart from every higher one by more than the window's main
// lobe, with their frequency from the power centroid of the lobe's core.
// Bins that read nothing are no peak.
std::vector<SpectrumPeak> LargestPeaks(const Spectrum& s, int count);

class SpectrumAnalyzer {
public:
    SpectrumAnalyzer();
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // The spectrum of `frame` through `window`. Empty for fewer than two
    // samples, more than kMaxSize, or a period or step that is not a
    // positive finite number: nothing is transformed then.
    static constexpr int kMaxSize = 1 << 16;
    Spectrum Transform(const SpectrumFrame& frame, SpectrumWindow window);
    // The same, into `out` (its storage reused).
    void Transform(const SpectrumFrame& frame, SpectrumWindow window, Spectrum& out);

    // Plans made so far (one per size transformed).
    int Plans() const { return int(plans_.size()); }

private:
    struct Plan;
    struct Coefficients {
        std::vector<double> w;
        double sum = 0.0, sumSquares = 0.0;
    };
    Plan& PlanFor(int n);
    const Coefficients& WindowFor(SpectrumWindow window, int n);

    std::map<int, std::unique_ptr<Plan>> plans_;
    std::map<std::pair<int, int>, Coefficients> windows_;
};
