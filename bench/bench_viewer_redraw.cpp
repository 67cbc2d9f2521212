// Cost of taking in one frame and redrawing the whole picture (grid, labels
// and three traces), against the time one 267-byte frame takes on the line at
// 57600 baud (267 x 10 bit times, about 46 ms), for the picture box and, in
// the same run, for the straightforward painter of the picture tests (a
// painter per line in Qt's OR mode, the grid drawn every time). Measured at
// the picture's native size (327 x 252 pixels, 4905 x 3780 twips at 96 dpi)
// and at 200 % screen scaling (654 x 504 device pixels), where the goal is
// 0.3 ms a frame; with the window's view size at 300 % on the 100 % screen
// (981 x 756 pixels, lines three pixels wide), where it is 0.6 ms. Then the
// picture box with 100 kept traces of each channel (persistence), against
// its goal of 1 ms a frame at 200 %.
//
// Usage: bench_viewer_redraw [frames]
// The 200 % run is the same program started again with QT_SCALE_FACTOR=2.
#include "Display.h"
#include "FrameIntake.h"
#include "MemoryPort.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "ReferencePicture.h"
#include "SignalFrames.h"
#include "wire.h"

#include <QApplication>
#include <QFont>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kGoalMs = 0.3;
// Persistence: this many kept traces a channel redraw within this at 200 %.
constexpr int kKeptTraces = 100;
constexpr double kKeptGoalMs = 1.0;
constexpr double kViewGoalMs = 0.6;  // at the view size of 300 %

// Milliseconds of processor time (all the process's threads: the engine's
// thread pool too) and of wall time.
double ProcessMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Cost {
    double cpuMs = 1e9;   // processor time per frame
    double wallMs = 1e9;  // wall time per frame
};

// Intake and redraw on `pic` per frame, the best of a few passes over the
// stream; false when a frame did not redraw.
bool Measure(PictureBox& pic, const std::vector<QByteArray>& stream, Cost& best, int persistence = 0) {
    ModDef m;
    m.InitDef();
    // After Reset: "X  4" at 768, "0.5ms/DIV": TimeRate 4, 32 units per division.
    m.SweepRate = 2;
    m.EnsmallRate = 2;
    m.TimeRate = 4;
    m.DivWidth = 32;
    m.LabelScale = 1000;
    m.LabelFormat = QStringLiteral("0us");

    MemoryPort port;
    port.inputLen = FrameIntake::kFramed;
    const std::array<bool, 3> checked{true, true, true};
    int redraws = 0;
    pic.SetPersistence(persistence);
    FrameIntake intake(m, port, [&] {
        RedrawPicture(pic, m, 768, checked, m.RcvChn);
        ++redraws;
    });

    // Fill all three slots first so every redraw draws three traces.
    for (int c = 0; c < 3; ++c) {
        port.rx = SignalFrame(Signal::Busy, c, 0);
        intake.OnComm();
    }
    // With persistence, as many traces as it keeps (of each channel) first.
    for (int n = 0; n < 3 * std::max(0, persistence); ++n) {
        port.rx = stream[std::size_t(n) % stream.size()];
        intake.OnComm();
    }
    for (int pass = 0; pass < 3; ++pass) {
        redraws = 0;
        const double c0 = ProcessMs();
        const auto t0 = std::chrono::steady_clock::now();
        for (const QByteArray& f : stream) {
            port.rx = f;
            intake.OnComm();
            QApplication::processEvents();  // the refresh shows the picture
        }
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = ProcessMs();
        if (redraws != int(stream.size())) return false;
        const double n = double(stream.size());
        best.cpuMs = std::min(best.cpuMs, (c1 - c0) / n);
        best.wallMs = std::min(best.wallMs, std::chrono::duration<double, std::milli>(t1 - t0).count() / n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool child = qEnvironmentVariableIsSet("KX_BENCH_CHILD");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;

    PictureBox pic;
    ReferencePictureBox ref;
    for (PictureBox* p : {&pic, static_cast<PictureBox*>(&ref)}) {
        p->SetScaleWidth(255);
        p->SetScaleTop(0);
        p->SetScaleHeight(257);
        p->resize(327, 252);
        p->show();
    }
    QApplication::processEvents();

    std::vector<QByteArray> stream;
    for (int n = 0; n < frames; ++n) stream.push_back(SignalFrame(Signal::Busy, n % 3, n));

    Cost refCost, picCost;
    if (!Measure(ref, stream, refCost) || !Measure(pic, stream, picCost)) return 1;
    // Both drew the same last frame: their pictures must be the same.
    if (pic.Image() != ref.Image()) {
        std::printf("the two painters' pictures differ\n");
        return 1;
    }
    // The same with 100 kept traces of each channel (off again after).
    Cost keptCost;
    if (!Measure(pic, stream, keptCost, kKeptTraces)) return 1;
    pic.SetPersistence(0);

    const double lineMs = double(wire::kFrameLen) * wire::kBitsPerByte / wire::kBaud * 1000.0;
    const QSize dev = pic.Image().size();
    const double scale = pic.devicePixelRatioF() * 100.0;
    std::printf(
        "intake + redraw of 3 channels at %dx%d device pixels (scale %.0f %%), best of 3 passes of %d frames:\n"
        "  straightforward painter %.3f ms processor time per frame (%.3f ms wall)\n"
        "  picture box             %.3f ms processor time per frame (%.3f ms wall)\n"
        "  picture box against the straightforward painter: ratio %.4f (%.1fx faster)\n"
        "  picture box against the frame's %.2f ms on the line: ratio %.4f (below 1 keeps up)\n",
        dev.width(), dev.height(), scale, frames, refCost.cpuMs, refCost.wallMs, picCost.cpuMs, picCost.wallMs,
        picCost.cpuMs / refCost.cpuMs, refCost.cpuMs / picCost.cpuMs, lineMs, picCost.cpuMs / lineMs);
    if (scale == 200.0)
        std::printf("  picture box against the goal of %.1f ms: ratio %.3f processor, %.3f wall (at most 1 meets it)\n",
                    kGoalMs, picCost.cpuMs / kGoalMs, picCost.wallMs / kGoalMs);
    std::printf(
        "  persistence, %d kept traces of each of 3 channels: %.3f ms processor time per frame (%.3f ms wall)\n",
        kKeptTraces, keptCost.cpuMs, keptCost.wallMs);
    if (scale == 200.0)
        std::printf("  persistence against the goal of %.1f ms: ratio %.3f processor, %.3f wall (at most 1 meets it)\n",
                    kKeptGoalMs, keptCost.cpuMs / kKeptGoalMs, keptCost.wallMs / kKeptGoalMs);
    std::fflush(stdout);

    if (!child) {
        // The view size at 300 %: the picture box three times as large, its
        // lines three pixels wide, the labels' font three times its size.
        PictureBox big;
        ReferencePictureBox bigRef;
        for (PictureBox* p : {&big, static_cast<PictureBox*>(&bigRef)}) {
            p->SetScaleWidth(255);
            p->SetScaleTop(0);
            p->SetScaleHeight(257);
            p->resize(327 * 3, 252 * 3);
            p->SetViewScale(3.0);
            QFont f = p->font();
            f.setPointSizeF(f.pointSizeF() * 3.0);
            p->setFont(f);
            p->show();
        }
        QApplication::processEvents();
        Cost bigRefCost, bigCost;
        if (!Measure(bigRef, stream, bigRefCost) || !Measure(big, stream, bigCost)) return 1;
        if (big.Image() != bigRef.Image()) {
            std::printf("the two painters' pictures differ at the view size of 300 %%\n");
            return 1;
        }
        std::printf(
            "intake + redraw of 3 channels at the view size of 300 %% (%dx%d pixels, lines %d wide):\n"
            "  straightforward painter %.3f ms processor time per frame (%.3f ms wall)\n"
            "  picture box             %.3f ms processor time per frame (%.3f ms wall)\n"
            "  picture box against the goal of %.1f ms: ratio %.3f processor, %.3f wall (at most 1 meets it)\n",
            big.Image().width(), big.Image().height(), 3, bigRefCost.cpuMs, bigRefCost.wallMs, bigCost.cpuMs,
            bigCost.wallMs, kViewGoalMs, bigCost.cpuMs / kViewGoalMs, bigCost.wallMs / kViewGoalMs);
        std::fflush(stdout);

        QProcess again;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        env.insert(QStringLiteral("KX_BENCH_CHILD"), QStringLiteral("1"));
        again.setProcessEnvironment(env);
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList args;
        for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
        again.start(QCoreApplication::applicationFilePath(), args);
        if (!again.waitForFinished(120000) || again.exitCode() != 0) return 1;
    }
    return 0;
}
