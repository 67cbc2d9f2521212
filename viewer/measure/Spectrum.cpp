#include "Spectrum.h"

#include "Calibration.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// FFTW's planner keeps global state: one plan made or dropped at a time.
std::mutex& PlannerLock() {
    static std::mutex m;
    return m;
}

// The flat-top window of five cosine terms (peak scalloping below 0.01 dB,
// main lobe five bins either side).
constexpr double kFlatTop[5] = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};

}  // namespace

struct SpectrumAnalyzer::Plan {
    int n = 0;
    double* in = nullptr;
    fftw_complex* out = nullptr;
    fftw_plan plan = nullptr;

    explicit Plan(int size) : n(size) {
        std::lock_guard<std::mutex> lock(PlannerLock());
        in = fftw_alloc_real(std::size_t(n));
        out = fftw_alloc_complex(std::size_t(n / 2 + 1));
        // Estimated, not measured: the same plan, and so the same sums, on
        // every machine and every run; at these sizes the difference in
        // speed is small.
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    ~Plan() {
        std::lock_guard<std::mutex> lock(PlannerLock());
        if (plan) fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
};

double Spectrum::MeanSquare() const {
    double sum = 0.0;
    for (double v : vrms) sum += v * v;
    return noiseBandwidth > 0.0 ? sum / noiseBandwidth : 0.0;
}

int MainLobeBins(SpectrumWindow w) {
    switch (w) {
        case SpectrumWindow::Rectangular: return 1;
        case SpectrumWindow::Hann: return 2;
        case SpectrumWindow::FlatTop: return 5;
    }
    return 1;
}

QString WindowName(SpectrumWindow w) {
    switch (w) {
        case SpectrumWindow::Rectangular: return QStringLiteral("Rectangular");
        case SpectrumWindow::Hann: return QStringLiteral("Hann");
        case SpectrumWindow::FlatTop: return QStringLiteral("Flat-top");
    }
    return {};
}

double Dbv(double vrms) {
    if (!(vrms > 1e-9)) return kDbvFloor;
    return std::max(kDbvFloor, 20.0 * std::log10(vrms));
}

double SpectrumLevel(double vrms, SpectrumScale scale) { return scale == SpectrumScale::Dbv ? Dbv(vrms) : vrms; }

QString PeakText(const SpectrumPeak& p, SpectrumScale scale) {
    const QString f = FormatReading(p.frequency, QStringLiteral("Hz"));
    if (scale == SpectrumScale::VoltsRms) return f + QStringLiteral("  ") + FormatReading(p.vrms, QStringLiteral("V"));
    return f + QStringLiteral("  ") + QString::number(Dbv(p.vrms), 'f', 1) + QStringLiteral(" dBV");
}

std::vector<SpectrumPeak> LargestPeaks(const Spectrum& s, int count) {
    std::vector<SpectrumPeak> peaks;
    const int n = int(s.vrms.size());
    if (count <= 0 || n == 0) return peaks;
    const auto& v = s.vrms;
    // Local maxima: higher than the bin before, not lower than the one
    // after (a flat top of two equal bins counts once, at its first).
    std::vector<int> candidates;
    for (int k = 0; k < n; ++k) {
        if (!(v[k] > 1e-12)) continue;
        const bool left = k == 0 || v[k] > v[k - 1];
        const bool right = k == n - 1 || v[k] >= v[k + 1];
        if (left && right) candidates.push_back(k);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) { return v[a] > v[b]; });
    const int lobe = MainLobeBins(s.window);
    // The centroid's reach: the lobe's core, where the peak itself
    // dominates; the whole lobe would take in the flank of a larger peak
    // nearby (a square's fundamental pulled its third harmonic 0.6 bin).
    const int core = (lobe + 1) / 2;
    for (int k : candidates) {
        if (int(peaks.size()) >= count) break;
        const bool apart = std::none_of(peaks.begin(), peaks.end(),
                                        [&](const SpectrumPeak& p) { return std::abs(p.bin - k) <= lobe; });
        if (!apart) continue;
        // The power centroid of the lobe's core around the bin: between
        // bins, where the highest bin alone would be up to half a bin off.
        // A peak at 0 Hz is the DC level and stays there.
        double f = 0.0;
        if (k > 0) {
            double wsum = 0.0, fsum = 0.0;
            for (int j = std::max(0, k - core); j <= std::min(n - 1, k + core); ++j) {
                const double p = v[j] * v[j];
                wsum += p;
                fsum += p * j;
            }
            f = wsum > 0.0 ? fsum / wsum * s.binWidth : s.Frequency(k);
        }
        peaks.push_back({k, f, v[k]});
    }
    return peaks;
}

SpectrumAnalyzer::SpectrumAnalyzer() = default;
SpectrumAnalyzer::~SpectrumAnalyzer() = default;

SpectrumAnalyzer::Plan& SpectrumAnalyzer::PlanFor(int n) {
    auto it = plans_.find(n);
    if (it == plans_.end()) it = plans_.emplace(n, std::make_unique<Plan>(n)).first;
    return *it->second;
}

const SpectrumAnalyzer::Coefficients& SpectrumAnalyzer::WindowFor(SpectrumWindow window, int n) {
    const auto key = std::make_pair(int(window), n);
    auto it = windows_.find(key);
    if (it != windows_.end()) return it->second;
    Coefficients c;
    c.w.resize(std::size_t(n));
    // Periodic windows (period n): a sine on a bin passes whole periods of
    // every cosine term, so the coherent gain is the first coefficient.
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * i / n;
        double w = 1.0;
        switch (window) {
            case SpectrumWindow::Rectangular: w = 1.0; break;
            case SpectrumWindow::Hann: w = 0.5 - 0.5 * std::cos(x); break;
            case SpectrumWindow::FlatTop:
                w = kFlatTop[0] - kFlatTop[1] * std::cos(x) + kFlatTop[2] * std::cos(2 * x) -
                    kFlatTop[3] * std::cos(3 * x) + kFlatTop[4] * std::cos(4 * x);
                break;
        }
        c.w[std::size_t(i)] = w;
        c.sum += w;
        c.sumSquares += w * w;
    }
    return windows_.emplace(key, std::move(c)).first->second;
}

Spectrum SpectrumAnalyzer::Transform(const SpectrumFrame& frame, SpectrumWindow window) {
    Spectrum s;
    Transform(frame, window, s);
    return s;
}

void SpectrumAnalyzer::Transform(const SpectrumFrame& frame, SpectrumWindow window, Spectrum& out) {
    out.window = window;
    out.vrms.clear();
    out.size = 0;
    out.binWidth = 0.0;
    out.noiseBandwidth = 1.0;
    const std::size_t count = frame.samples.size();
    if (count < 2 || count > std::size_t(kMaxSize)) return;
    if (!std::isfinite(frame.samplePeriod) || !(frame.samplePeriod > 0.0)) return;
    if (!std::isfinite(frame.voltsPerStep) || !(frame.voltsPerStep > 0.0)) return;
    const int n = int(count);
    Plan& plan = PlanFor(n);
    if (!plan.plan) return;
    const Coefficients& c = WindowFor(window, n);
    if (!(c.sum > 0.0)) return;

    // The DC level as the window reads it (its weighted mean), and the
    // rest without it: a window's main lobe around 0 Hz would otherwise
    // spill the level into the first bins, where each bin counts twice (its
    // negative-frequency twin folded in) and a flat-top reads a DC level as
    // a peak at 1 kHz, 3 dB above it. With the rectangular window nothing
    // moves: its lobe has a zero on every other bin.
    double weighted = 0.0;
    for (int i = 0; i < n; ++i)
        weighted += double(int(frame.samples[std::size_t(i)]) - frame.ground) * c.w[std::size_t(i)];
    const double mean = weighted / c.sum;
    for (int i = 0; i < n; ++i)
        plan.in[i] = (double(int(frame.samples[std::size_t(i)]) - frame.ground) - mean) * c.w[std::size_t(i)];
    fftw_execute(plan.plan);

    // |X| / sum(w) is the amplitude of the real wave at the Nyquist
    // frequency (for an even size); every other bin stands for a pair of
    // complex bins and reads sqrt(2) |X| / sum(w) in RMS.
    const int bins = n / 2 + 1;
    out.vrms.resize(std::size_t(bins));
    out.vrms[0] = std::fabs(mean) * frame.voltsPerStep;
    for (int k = 1; k < bins; ++k) {
        const double mag = std::hypot(plan.out[k][0], plan.out[k][1]) / c.sum * frame.voltsPerStep;
        const bool single = n % 2 == 0 && k == n / 2;
        out.vrms[std::size_t(k)] = single ? mag : mag * std::numbers::sqrt2;
    }
    out.size = n;
    out.binWidth = 1.0 / (frame.samplePeriod * n);
    out.noiseBandwidth = double(n) * c.sumSquares / (c.sum * c.sum);
}
