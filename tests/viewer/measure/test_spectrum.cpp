// The spectrum of frames from the firmware on the simulated board (a square's
// odd harmonics, a sine's level and frequency, a DC level, Parseval), and of
// made-up frames where the exact answer is known (a sine between two bins
// through each window, two tones apart, bad frames refused, one plan a size).
#include "Calibration.h"
#include "DeviceFrames.h"
#include "Spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kStep = 3.3 / 256.0;

SpectrumFrame FrameOf(const kxharness::Frame& f, int range, int ensmall) {
    return SpectrumFrame{kxframes::SamplesOf(f), f.Ground(), VoltsPerStep(1.0), RowPeriod(range, ensmall)};
}

double MeanSquareVolts(const SpectrumFrame& f) {
    double sum = 0.0;
    for (std::uint8_t s : f.samples) {
        const double v = (int(s) - f.ground) * f.voltsPerStep;
        sum += v * v;
    }
    return sum / double(f.samples.size());
}

// A sine of `steps` peak around ground 128, `cycles` periods in 256 samples,
// quantised as the converter does.
std::vector<std::uint8_t> MadeSine(double cycles, double steps, double phase = 0.3) {
    std::vector<std::uint8_t> v(256);
    for (int k = 0; k < 256; ++k)
        v[std::size_t(k)] = std::uint8_t(std::clamp(
            std::floor(128.5 + steps * std::sin(2 * std::numbers::pi * (cycles * k / 256.0 + phase))), 0.0, 255.0));
    return v;
}

// A 2.5 kHz square of 0.5 V at "0.5ms/DIV" with "X  1": a shown sample every
// 12.8 us (78.125 kHz, a bin of 305 Hz), 8.2 periods in the window, the
// fifth harmonic at a third of the Nyquist frequency. Flat-top: the three
// largest peaks are the odd harmonics, in the ratios 1, 1/3, 1/5.
TEST(Spectrum, SquareShowsItsOddHarmonicsInTheirRatios) {
    kxharness::Device dev;
    const auto frame = kxframes::Ch1Frame(dev, kxsim::Signal::Square(2500.0, 0.5), 1, 8);
    ASSERT_TRUE(frame.TrailerOk());
    SpectrumAnalyzer fft;
    const Spectrum s = fft.Transform(FrameOf(frame, 1, 8), SpectrumWindow::FlatTop);
    ASSERT_EQ(s.size, 256);
    ASSERT_DOUBLE_EQ(s.binWidth, 78125.0 / 256.0);
    std::vector<SpectrumPeak> peaks = LargestPeaks(s, 3);
    ASSERT_EQ(peaks.size(), 3u);
    std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
    const double harmonics[3] = {2500.0, 7500.0, 12500.0};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(peaks[std::size_t(i)].frequency, harmonics[i], s.binWidth) << "harmonic " << 2 * i + 1;
    const double first = Dbv(peaks[0].vrms);
    EXPECT_NEAR(Dbv(peaks[1].vrms) - first, 20 * std::log10(1.0 / 3.0), 1.0);
    EXPECT_NEAR(Dbv(peaks[2].vrms) - first, 20 * std::log10(1.0 / 5.0), 1.5);
    // The fundamental of a square of peak A is 4A/pi peak.
    EXPECT_NEAR(first, Dbv(4.0 / std::numbers::pi * 0.5 / std::numbers::sqrt2), 0.5);
}

// The same square at "0.5ms/DIV" with "X  2" (6.4 us a sample, a bin of
// 610 Hz, the harmonics 4.1, 12.3 and 20.5 bins up): each harmonic's
// frequency within a quarter bin, though the larger lobe below it reaches
// into its own.
TEST(Spectrum, HarmonicsStandOnTheirFrequenciesBesideLargerOnes) {
    kxharness::Device dev;
    const auto frame = kxframes::Ch1Frame(dev, kxsim::Signal::Square(2500.0, 0.5), 1, 4);
    ASSERT_TRUE(frame.TrailerOk());
    SpectrumAnalyzer fft;
    const Spectrum s = fft.Transform(FrameOf(frame, 1, 4), SpectrumWindow::FlatTop);
    std::vector<SpectrumPeak> peaks = LargestPeaks(s, 3);
    ASSERT_EQ(peaks.size(), 3u);
    std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(peaks[std::size_t(i)].frequency, 2500.0 * (2 * i + 1), 0.25 * s.binWidth)
            << "harmonic " << 2 * i + 1;
}

// A 1 kHz sine of 1 V at "1ms/DIV" with "X  1": 25.6 us a shown sample, a
// bin of 153 Hz, 6.6 periods in the window, 1 kHz between bins 6 and 7.
TEST(Spectrum, SinePeakSitsOnItsFrequencyAtItsLevel) {
    kxharness::Device dev;
    const auto frame = kxframes::Ch1Frame(dev, kxsim::Signal::Sine(1000.0, 1.0), 2, 8);
    ASSERT_TRUE(frame.TrailerOk());
    SpectrumAnalyzer fft;
    const Spectrum s = fft.Transform(FrameOf(frame, 2, 8), SpectrumWindow::FlatTop);
    const std::vector<SpectrumPeak> peaks = LargestPeaks(s, 1);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].frequency, 1000.0, s.binWidth);
    EXPECT_NEAR(Dbv(peaks[0].vrms), Dbv(1.0 / std::numbers::sqrt2), 0.2);
    EXPECT_NEAR(SpectrumLevel(peaks[0].vrms, SpectrumScale::VoltsRms), 1.0 / std::numbers::sqrt2, 0.02);
}

// Rectangular: the bins' squares add up to the frame's mean square, for the
// device's sine, square, triangle, a DC level and noise.
TEST(Spectrum, RectangularKeepsTheMeanSquare) {
    const kxsim::Signal inputs[] = {kxsim::Signal::Sine(1000.0, 1.0), kxsim::Signal::Square(2500.0, 0.5),
                                    kxsim::Signal::Triangle(400.0, 0.8), kxsim::Signal::Dc(0.4),
                                    kxsim::Signal::Noise(30000.0, 0.7)};
    kxharness::Device dev;
    SpectrumAnalyzer fft;
    for (const auto& signal : inputs) {
        const auto frame = kxframes::Ch1Frame(dev, signal, 2, 8);
        ASSERT_TRUE(frame.TrailerOk());
        const SpectrumFrame f = FrameOf(frame, 2, 8);
        const Spectrum s = fft.Transform(f, SpectrumWindow::Rectangular);
        const double want = MeanSquareVolts(f);
        ASSERT_GT(want, 0.0);
        EXPECT_NEAR(s.MeanSquare(), want, 0.01 * want) << "wave " << int(signal.wave);
    }
    // Half the power at the Nyquist frequency (samples alternating around
    // a slow ramp): that bin has no twin to fold in.
    std::vector<std::uint8_t> v(256);
    for (int k = 0; k < 256; ++k) v[std::size_t(k)] = std::uint8_t(100 + k / 8 + (k % 2 ? 40 : -40) + 40);
    const SpectrumFrame f{v, 128, kStep, 1e-5};
    EXPECT_NEAR(fft.Transform(f, SpectrumWindow::Rectangular).MeanSquare(), MeanSquareVolts(f),
                0.01 * MeanSquareVolts(f));
}

// A DC level shows at 0 Hz, through every window: its bin reads the level
// (to a step: the ground is measured apart), and it is the largest peak.
TEST(Spectrum, DcLevelShowsAtZeroHertz) {
    kxharness::Device dev;
    const auto frame = kxframes::Ch1Frame(dev, kxsim::Signal::Dc(0.4), 1, 2);
    ASSERT_TRUE(frame.TrailerOk());
    SpectrumAnalyzer fft;
    for (SpectrumWindow w : {SpectrumWindow::Rectangular, SpectrumWindow::Hann, SpectrumWindow::FlatTop}) {
        const Spectrum s = fft.Transform(FrameOf(frame, 1, 2), w);
        EXPECT_NEAR(s.vrms[0], 0.4, kStep) << WindowName(w).toStdString();
        const auto peaks = LargestPeaks(s, 1);
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_EQ(peaks[0].bin, 0);
        EXPECT_EQ(peaks[0].frequency, 0.0);
    }
}

// A sine anywhere between two bins: flat-top reads its level to 0.05 dB
// (the window's scalloping and a quantised sine), the others within their
// known scalloping loss (Hann 1.42 dB, rectangular 3.92 dB) and exactly on
// a bin; the peak's frequency within a quarter bin.
TEST(Spectrum, WindowsReadASineBetweenBins) {
    struct Case {
        SpectrumWindow w;
        double scallop;  // dB lost half-way between bins
    };
    const Case cases[] = {
        {SpectrumWindow::FlatTop, 0.05}, {SpectrumWindow::Hann, 1.45}, {SpectrumWindow::Rectangular, 3.95}};
    SpectrumAnalyzer fft;
    const double level = 100.0 * kStep / std::numbers::sqrt2;
    for (const Case& c : cases) {
        for (double offset : {0.0, 0.1, 0.25, 0.4, 0.5}) {
            const double cycles = 20.0 + offset;
            const auto v = MadeSine(cycles, 100.0);
            const Spectrum s = fft.Transform(SpectrumFrame{v, 128, kStep, 1e-5}, c.w);
            const auto peaks = LargestPeaks(s, 1);
            ASSERT_EQ(peaks.size(), 1u);
            const double loss = Dbv(level) - Dbv(peaks[0].vrms);
            const std::string what = WindowName(c.w).toStdString() + " at +" + std::to_string(offset);
            EXPECT_LE(std::fabs(loss), offset == 0.0 ? 0.05 : c.scallop) << what;
            EXPECT_NEAR(peaks[0].frequency / s.binWidth, cycles, 0.25) << what;
        }
    }
}

// Two tones (30 and 60 bins, the second 20 dB down) are the two largest
// peaks, in that order; a third, small one 3.2 bins from the first stands
// in the flat-top's lobe of it and is no peak of its own there.
TEST(Spectrum, PeaksStandApartByTheirLobes) {
    std::vector<std::uint8_t> v(256);
    for (int k = 0; k < 256; ++k)
        v[std::size_t(k)] = std::uint8_t(std::floor(128.5 + 100 * std::sin(2 * std::numbers::pi * 30.3 * k / 256) +
                                                    10 * std::sin(2 * std::numbers::pi * 60.6 * k / 256) +
                                                    8 * std::sin(2 * std::numbers::pi * 33.5 * k / 256)));
    SpectrumAnalyzer fft;
    for (SpectrumWindow w : {SpectrumWindow::Hann, SpectrumWindow::FlatTop}) {
        const Spectrum s = fft.Transform(SpectrumFrame{v, 128, kStep, 1e-5}, w);
        const auto peaks = LargestPeaks(s, 4);
        ASSERT_GE(peaks.size(), 2u);
        EXPECT_NEAR(peaks[0].frequency / s.binWidth, 30.3, 0.25) << WindowName(w).toStdString();
        EXPECT_NEAR(peaks[1].frequency / s.binWidth, 60.6, 0.25) << WindowName(w).toStdString();
        EXPECT_NEAR(Dbv(peaks[1].vrms) - Dbv(peaks[0].vrms), -20.0, w == SpectrumWindow::FlatTop ? 0.2 : 1.5);
        for (std::size_t i = 1; i < peaks.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_GT(std::abs(peaks[i].bin - peaks[j].bin), MainLobeBins(w)) << WindowName(w).toStdString();
    }
}

// One tone with a little noise on it (a few steps, as a real input has):
// the flat top of each window's lobe, ragged with the noise, is one peak,
// and the next peak lies beyond the lobe.
TEST(Spectrum, ANoisyToneIsOnePeak) {
    SpectrumAnalyzer fft;
    for (SpectrumWindow w : {SpectrumWindow::Rectangular, SpectrumWindow::Hann, SpectrumWindow::FlatTop}) {
        for (double cycles : {20.0, 20.25, 20.5, 41.7}) {
            std::vector<std::uint8_t> v(256);
            std::uint32_t seed = 12345u + std::uint32_t(cycles * 100);
            for (int k = 0; k < 256; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = double(seed >> 24) / 255.0 * 6.0 - 3.0;
                v[std::size_t(k)] =
                    std::uint8_t(std::floor(128.5 + 90 * std::sin(2 * std::numbers::pi * cycles * k / 256) + noise));
            }
            const Spectrum s = fft.Transform(SpectrumFrame{v, 128, kStep, 1e-5}, w);
            const auto peaks = LargestPeaks(s, 2);
            ASSERT_EQ(peaks.size(), 2u);
            const std::string what = WindowName(w).toStdString() + " at " + std::to_string(cycles);
            EXPECT_NEAR(peaks[0].frequency / s.binWidth, cycles, 0.5) << what;
            EXPECT_GT(std::abs(peaks[1].bin - peaks[0].bin), MainLobeBins(w)) << what;
            if (w == SpectrumWindow::FlatTop) {
                EXPECT_LT(Dbv(peaks[1].vrms), Dbv(peaks[0].vrms) - 25.0) << what;
            }
        }
    }
}

// A frame that cannot be transformed gives an empty spectrum and no peaks.
TEST(Spectrum, BadFramesGiveNothing) {
    const auto v = MadeSine(10.0, 50.0);
    const std::vector<std::uint8_t> one(1, 128);
    const SpectrumFrame bad[] = {
        {std::span<const std::uint8_t>(), 128, kStep, 1e-5},
        {one, 128, kStep, 1e-5},
        {v, 128, kStep, 0.0},
        {v, 128, kStep, -1e-5},
        {v, 128, kStep, std::nan("")},
        {v, 128, kStep, std::numeric_limits<double>::infinity()},
        {v, 128, 0.0, 1e-5},
        {v, 128, -kStep, 1e-5},
    };
    SpectrumAnalyzer fft;
    for (const SpectrumFrame& f : bad) {
        const Spectrum s = fft.Transform(f, SpectrumWindow::Hann);
        EXPECT_TRUE(s.Empty());
        EXPECT_TRUE(LargestPeaks(s, 5).empty());
    }
    EXPECT_EQ(fft.Plans(), 0);
    EXPECT_EQ(Dbv(0.0), kDbvFloor);
    EXPECT_EQ(Dbv(std::nan("")), kDbvFloor);
}

// One plan per size, kept: a thousand frames of 256 make one plan, and an odd
// size its own, whose spectrum holds (size + 1) / 2 bins with no Nyquist bin
// of its own (Parseval still exact).
TEST(Spectrum, OnePlanPerSize) {
    SpectrumAnalyzer fft;
    Spectrum s;
    for (int n = 0; n < 1000; ++n) {
        const auto v = MadeSine(5.0 + n % 7, 60.0);
        fft.Transform(SpectrumFrame{v, 128, kStep, 1e-5}, SpectrumWindow(n % 3), s);
    }
    EXPECT_EQ(fft.Plans(), 1);
    std::vector<std::uint8_t> odd(255);
    for (std::size_t k = 0; k < odd.size(); ++k) odd[k] = std::uint8_t((k * 37 + 11) % 256);
    const SpectrumFrame f{odd, 120, kStep, 1e-5};
    fft.Transform(f, SpectrumWindow::Rectangular, s);
    EXPECT_EQ(fft.Plans(), 2);
    EXPECT_EQ(s.vrms.size(), 128u);
    EXPECT_NEAR(s.MeanSquare(), MeanSquareVolts(f), 1e-9 * MeanSquareVolts(f));
}

}  // namespace
