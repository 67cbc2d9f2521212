// Bytes arriving at the viewer: they go through frame intake and, for every
// accepted frame, the full redraw of the picture, as on the live window.
//
// Arrival is split into pieces of chosen sizes, the way a serial port hands
// over what it has. Every frame that reaches a channel slot must be 267 bytes
// with the end-of-frame marker at byte 266 and a channel byte that has a slot,
// and the sequence of accepted frames must equal what a separate model of the
// searching/framed state machine accepts from the same bytes.
#include "CommPort.h"
#include "Display.h"
#include "FrameIntake.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "TimeBase.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// An in-memory serial control: what has "arrived" waits in rx.
class MemPort : public CommPort {
public:
    QByteArray rx;
    void SetCommPort(int) override {}
    int CommPortNumber() const override { return 1; }
    void SetSettings(const QString&) override {}
    void SetPortOpen(bool) override {}
    bool PortOpen() const override { return true; }
    void SetInputMode(int) override {}
    void SetRThreshold(int) override {}
    void SetInBufferCount(int n) override {
        if (n == 0) rx.clear();
    }
    int InBufferCount() const override { return int(rx.size()); }
    void SetInputLen(int n) override { inputLen_ = n; }
    int InputLen() const override { return inputLen_; }
    QByteArray Input() override {
        const qsizetype take = std::min<qsizetype>(inputLen_ == 0 ? rx.size() : inputLen_, rx.size());
        QByteArray out = rx.left(take);
        rx.remove(0, take);
        return out;
    }
    void SetOutput(const QByteArray&) override {}
    void SetDTREnable(bool) override {}
    void SetRTSEnable(bool) override {}
    int CommEvent() const override { return event_; }

    int event_ = CommPort::kEvReceive;
    int inputLen_ = 1;
};

// The intake as a model, run on the whole byte stream: search byte by byte
// for a 100, then take 267 at a time while each ends in 100. Reading waits
// for 267 bytes in both states, so the last bytes stay unread.
std::vector<QByteArray> ModelAccepted(const QByteArray& s) {
    std::vector<QByteArray> out;
    qsizetype at = 0;
    bool framed = false;
    while (s.size() - at >= 267) {
        if (!framed) {
            framed = s[at] == 100;
            ++at;
            continue;
        }
        const QByteArray f = s.mid(at, 267);
        at += 267;
        if (f[266] != 100) {
            framed = false;
            continue;
        }
        if (static_cast<unsigned char>(f[258]) < ModDef::kSlots) out.push_back(f);
    }
    return out;
}

QApplication* g_app = nullptr;
PictureBox* g_pic = nullptr;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "fuzz_frame_intake: %s\n", why);
    std::abort();
}

}  // namespace

// fontconfig keeps its font cache to the end of the process; the first label
// drawn fills it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_app = new QApplication(*argc, *argv);  // lives to the end of the process
    g_pic = new PictureBox();
    g_pic->resize(327, 252);
    g_pic->SetScaleWidth(255);
    g_pic->SetScaleTop(0);
    g_pic->SetScaleHeight(257);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // data[0]: Range index and Magnify entry; data[1]: checked channels;
    // data[2], data[3]: piece sizes of the arrival; the rest is the line.
    if (size < 4 || size > 16384) return 0;
    ModDef m;
    m.InitDef();
    m.SweepRate = std::int16_t(1 << (data[0] % kRangeCount));
    m.EnsmallRate = std::int16_t(kMagnifyEntries[(data[0] / kRangeCount) % kMagnifyCount].ensmall);
    SetTimeDiv(m);
    const std::array<bool, 3> checked = {(data[1] & 1) != 0, (data[1] & 2) != 0, (data[1] & 4) != 0};
    for (int i = 0; i < 3; ++i) m.Chn[i].Offset = std::int16_t(int(data[1] >> 3) * 8 - 128);
    const int hpos = (kCaptureLen - kFrameSamples * m.EnsmallRate) / 2;
    const qsizetype pieceA = 1 + data[2] * 3, pieceB = 1 + data[3] * 3;
    const QByteArray line(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));

    MemPort port;
    std::vector<QByteArray> accepted;
    FrameIntake intake(m, port, [&] {
        // A new frame has just been stored: find it and check it before it
        // is drawn.
        const QByteArray& f = m.Chn[m.RcvChn].Buf;
        if (m.RcvChn < 0 || m.RcvChn >= ModDef::kSlots) Fail("channel without a slot");
        if (f.size() != 267 || f[266] != 100) Fail("a frame without its marker reached a slot");
        if (static_cast<unsigned char>(f[258]) != m.RcvChn) Fail("slot differs from the channel byte");
        accepted.push_back(f);
        RedrawPicture(*g_pic, m, hpos, checked);
    });

    qsizetype at = 0;
    bool odd = false;
    while (at < line.size()) {
        const qsizetype n = std::min(odd ? pieceB : pieceA, line.size() - at);
        port.rx.append(line.mid(at, n));
        at += n;
        odd = !odd;
        intake.OnComm();
        // Queued follow-up steps run from the event loop, as in the window.
        QCoreApplication::processEvents();
    }
    // The line falls silent: what waits is handled to its end.
    while (intake.Step()) {
    }
    QCoreApplication::processEvents();

    // Slots hold only marked frames, and a slot holds the last one of its
    // channel.
    for (int c = 0; c < ModDef::kSlots; ++c) {
        const ChnData& s = m.Chn[c];
        if (!s.Valid) {
            if (!s.Buf.isEmpty()) Fail("an unmarked slot holds bytes");
            continue;
        }
        if (s.Buf.size() != 267 || s.Buf[266] != 100 || static_cast<unsigned char>(s.Buf[258]) != c)
            Fail("a slot holds something that is not a frame of its channel");
    }
    const std::vector<QByteArray> want = ModelAccepted(line);
    if (accepted != want) {
        std::fprintf(stderr, "fuzz_frame_intake: %zu frames accepted, the model accepts %zu\n", accepted.size(),
                     want.size());
        std::abort();
    }
    if (port.rx.size() >= 267) Fail("a whole frame's worth of bytes left waiting");
    return 0;
}
