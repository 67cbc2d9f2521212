// The spectrum's cost per frame: one 256-sample frame through the window,
// FFTW's transform (its plan made once) and the peak finder, for each window,
// against the time one frame takes on the line (267 x 10 bit times at
// 57600 baud, about 46 ms) and against the 1 ms a frame the live viewer
// keeps to with the spectrum open.
//
// Usage: bench_spectrum [frames]
#include "Spectrum.h"
#include "SignalFrames.h"
#include "wire.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double ProcessMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 0;
    if (frames < 100) frames = 20000;
    std::vector<QByteArray> stream;
    for (int n = 0; n < 64; ++n) stream.push_back(SignalFrame(n % 2 ? Signal::Busy : Signal::Noise, n % 3, n));

    const double lineMs = double(wire::kFrameLen) * wire::kBitsPerByte / wire::kBaud * 1000.0;
    SpectrumAnalyzer fft;
    Spectrum s;
    double sink = 0.0;
    std::printf("spectrum of one 256-sample frame and its 5 largest peaks, best of 3 passes of %d frames:\n", frames);
    for (SpectrumWindow w : {SpectrumWindow::Rectangular, SpectrumWindow::Hann, SpectrumWindow::FlatTop}) {
        double best = 1e9;
        for (int pass = 0; pass < 3; ++pass) {
            const double c0 = ProcessMs();
            for (int n = 0; n < frames; ++n) {
                const QByteArray& f = stream[std::size_t(n) % stream.size()];
                const SpectrumFrame frame{
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(f.constData()), 256),
                    int(std::uint8_t(f[wire::kFrameGround])), 3.3 / 256.0, 3.2e-6};
                fft.Transform(frame, w, s);
                const auto peaks = LargestPeaks(s, 5);
                sink += peaks.empty() ? 0.0 : peaks[0].vrms;
            }
            best = std::min(best, (ProcessMs() - c0) / frames);
        }
        std::printf("  %-11s %.4f ms a frame: ratio %.5f of the frame's %.2f ms on the line, %.4f of 1 ms\n",
                    WindowName(w).toStdString().c_str(), best, best / lineMs, lineMs, best / 1.0);
    }
    std::printf("  plans made: %d (one per size)%s\n", fft.Plans(), sink < 0 ? " " : "");
    return 0;
}
