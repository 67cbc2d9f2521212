// The store of frames and the files made from it, against their bounds:
//  - storing a frame (three channels in turn, the ring full and wrapping)
//    and a held device's resend, against 3 us per frame;
//  - the heap the store takes at 10 000 frames, as the allocator counts it
//    and as the store states it, against 8 MB;
//  - saving and opening a recording of 10 000 frames, against 0.5 s each;
//  - one line of the measurement log, against 0.05 ms per frame;
//  - what the window's capture tools do with each frame (store, readings,
//    statistics, the status line), with the log off and on in turns: the
//    log's cost to the live viewer, against 0.05 ms per frame, and the
//    whole against the live viewer's 1 ms per frame.
#include "CaptureStore.h"
#include "CaptureTools.h"
#include "KeyMap.h"
#include "ModDef.h"
#include "PictureMenu.h"
#include "Measurements.h"
#include "MeasurementLog.h"
#include "RecordingFile.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

QByteArray Frame(int chn, int n) {
    QByteArray f(wire::kFrameLen, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(128 + 100 * std::sin((k + 3 * n) * 0.07 * (chn + 1)));
    f[wire::kFrameChannel] = char(chn);
    f[wire::kFrameGround] = char(128);
    f[wire::kFrameMarker] = char(wire::kEndOfFrame);
    return f;
}

// Seconds of processor time of the process.
double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// In use: small blocks and the large ones the allocator maps on its own.
std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr double kStoreBound = 3e-6, kFileBound = 0.5, kLogBound = 0.05e-3, kLiveBound = 1e-3;
    FrameSettings s;
    s.sweep = 1;
    s.ensmall = 2;
    s.position = 768;
    s.channels = {true, true, true};
    std::vector<QByteArray> frames;
    for (int n = 0; n < 300; ++n) frames.push_back(Frame(n % 3, n));

    // Memory first, on a fresh heap.
    const std::size_t before = HeapInUse();
    auto* big = new CaptureStore;
    big->SetCapacity(10000);
    for (int n = 0; n < 10000; ++n) big->Take(frames[std::size_t(n % 300)], s, n);
    const std::size_t heap = HeapInUse() - before;
    std::printf("store memory at 10000 frames: heap %.2f MB, stated %.2f MB, bound 8 MB: ratio %.3f\n",
                double(heap) / (1 << 20), double(big->MemoryBytes()) / (1 << 20),
                double(std::max(heap, big->MemoryBytes())) / double(CaptureStore::kMemoryBound));

    // Storing: a million frames through the full, wrapping ring.
    constexpr int kFrames = 1000000;
    auto t0 = Clock::now();
    for (int n = 0; n < kFrames; ++n) big->Take(frames[std::size_t(n % 300)], s, n);
    auto t1 = Clock::now();
    const double perFrame = Seconds(t0, t1) / kFrames;
    std::printf("store a frame: %.3f us (bound %.0f us): ratio %.3f\n", perFrame * 1e6, kStoreBound * 1e6,
                perFrame / kStoreBound);
    // A held device's resend: compared with the channel's latest frame and not kept.
    FrameSettings held = s;
    held.hold = true;
    t0 = Clock::now();
    for (int n = 0; n < kFrames; ++n) big->Take(frames[299], held, n);
    t1 = Clock::now();
    const double perRepeat = Seconds(t0, t1) / kFrames;
    std::printf("a held resend: %.3f us (bound %.0f us): ratio %.3f (%llu counted once)\n", perRepeat * 1e6,
                kStoreBound * 1e6, perRepeat / kStoreBound, (unsigned long long)big->Repeats());

    // Recordings of 10 000 frames.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.kxrec"));
    Recording rec;
    t0 = Clock::now();
    rec.frames = StoredFrames(*big, 0, big->Size() - 1);
    QString error;
    const bool saved = WriteRecording(path, rec, &error);
    t1 = Clock::now();
    const double save = Seconds(t0, t1);
    t0 = Clock::now();
    const auto back = ReadRecording(path, &error);
    CaptureStore opened;
    opened.SetCapacity(10000);
    if (back)
        for (const RecordedFrame& f : back->frames) opened.Restore(f.bytes, f.settings, f.arrivalUs);
    t1 = Clock::now();
    const double open = Seconds(t0, t1);
    if (!saved || !back || opened.Size() != 10000) {
        std::printf("recording failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("save 10000 frames: %.1f ms, open: %.1f ms (bound %.0f ms each): ratios %.3f, %.3f\n", save * 1e3,
                open * 1e3, kFileBound * 1e3, save / kFileBound, open / kFileBound);

    // The measurement log, a line per frame to a real file.
    MeasurementLog log;
    if (!log.Start(dir.filePath(QStringLiteral("log.csv")), &error)) {
        std::printf("log failed: %s\n", qPrintable(error));
        return 1;
    }
    LogEntry e;
    e.m = Measure(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(frames[0].constData()), 256), 128,
                  1.0, 1.6e-6);
    constexpr int kLines = 20000;
    t0 = Clock::now();
    for (int n = 0; n < kLines; ++n) {
        e.timeUs = 1798000000000000 + n * 46875LL;
        e.chn = n % 3;
        log.Write(e);
    }
    t1 = Clock::now();
    const double perLine = Seconds(t0, t1) / kLines;
    std::printf("log a line: %.1f us (bound %.0f us): ratio %.3f, %lld lines %lld bytes\n", perLine * 1e6,
                kLogBound * 1e6, perLine / kLogBound, (long long)log.Lines(), (long long)log.Bytes());
    log.Stop();
    delete big;

    // The window's capture tools, as intake hands them each frame. Passes
    // with the log off and on take turns, so that a change of the machine's
    // load falls on both; the best pass of each counts.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    PictureMenu menu(&window);
    KeyMap keys(&window);
    ModDef live;
    live.InitDef();
    CaptureTools tools(CaptureHost{menu, keys, live, window, QStringLiteral("bench"), {}, {}, {}, {}, {}, {}, {}},
                       nullptr);
    const QString logPath = dir.filePath(QStringLiteral("live-log.csv"));
    tools.chooseSaveFile = [&](const QString&, const QString&, const QString&) { return logPath; };
    tools.showError = [](const QString& t) { std::printf("capture tools: %s\n", qPrintable(t)); };
    constexpr int kPassFrames = 3000;
    double off = 1e9, on = 1e9;
    std::int64_t arrival = 1798000000000000;
    for (int pass = 0; pass < 10; ++pass) {
        const bool logging = pass % 2 == 1;
        if (logging != tools.Log().Active()) tools.ToggleLog();
        if (logging != tools.Log().Active()) {
            std::printf("the log did not start\n");
            return 1;
        }
        const double c0 = ProcessSeconds();
        for (int n = 0; n < kPassFrames; ++n) {
            arrival += 15625;
            tools.FrameArrived(frames[std::size_t(n % 300)], s, arrival);
        }
        const double per = (ProcessSeconds() - c0) / kPassFrames;
        (logging ? on : off) = std::min(logging ? on : off, per);
        // Each start of the log begins the file again.
        if (logging && tools.Log().Lines() != kPassFrames) {
            std::printf("the log has %lld lines, not %d\n", (long long)tools.Log().Lines(), kPassFrames);
            return 1;
        }
    }
    if (tools.Log().Active()) tools.ToggleLog();
    const double share = std::max(0.0, on - off);
    std::printf("capture tools per frame: %.1f us, with the log %.1f us (processor time, best of 5 passes of %d)\n",
                off * 1e6, on * 1e6, kPassFrames);
    std::printf("  the log's cost per frame: %.1f us (bound %.0f us): ratio %.3f\n", share * 1e6, kLogBound * 1e6,
                share / kLogBound);
    std::printf("  with the log, against the live viewer's %.0f ms per frame: ratio %.4f\n", kLiveBound * 1e3,
                on / kLiveBound);
    return 0;
}
