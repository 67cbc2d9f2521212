// Bytes arriving at the viewer, through frame intake. (The picture drawn from
// what intake leaves has a target of its own, fuzz_picture.)
//
// Two runs per input:
//  - the raw bytes, arriving in pieces of chosen sizes the way a serial port
//    hands over what it has: no crash, and every frame that reaches a slot
//    is 267 bytes of the line taken in order, without overlap, with the
//    end-of-frame marker at byte 266 and a channel byte that has a slot; when
//    the line falls silent nothing readable is left waiting, and the intake
//    asks the event loop for nothing more;
//  - a line of real frames behind some of the raw bytes as leading garbage
//    (a start in the middle of the stream): whatever the garbage, framing is
//    found within two frames and every frame after that is accepted exactly
//    as sent. The frames' samples and trailer carry fuzzed values except the
//    marker's value and zero, so the line has one reading only.
#include "CommPort.h"
#include "FrameIntake.h"
#include "MemoryPort.h"
#include "ModDef.h"
#include "TimeBase.h"
#include "wire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QCoreApplication* g_app = nullptr;

// Counts the intake's follow-ups the event loop delivers.
struct FollowUps : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == FrameIntake::FollowUpEvent()) ++seen;
        return false;
    }
};
FollowUps* g_followUps = nullptr;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "fuzz_frame_intake: %s\n", why);
    std::abort();
}

struct Taken {
    QByteArray frame;
    qsizetype end;  // line position after its last byte
};

// Runs intake over `line`, handed over in pieces of pieceA and pieceB bytes
// in turn; returns the accepted frames with their positions on the line.
std::vector<Taken> Feed(const QByteArray& line, qsizetype pieceA, qsizetype pieceB, int ctl, bool peek) {
    ModDef m;
    m.InitDef();
    m.SweepRate = std::int16_t(1 << (ctl % kRangeCount));
    m.EnsmallRate = std::int16_t(kMagnifyEntries[(ctl / kRangeCount) % kMagnifyCount].ensmall);
    SetTimeDiv(m);

    MemoryPort port;
    port.lookAhead = peek;
    port.rx.reserve(line.size());  // arriving bytes never move what waits
    std::vector<Taken> taken;
    taken.reserve(std::size_t(line.size() / wire::kFrameLen + 1));
    FrameIntake intake(m, port, [&] {
        // A new frame has just been stored: check it before it is drawn.
        if (m.RcvChn < 0 || m.RcvChn >= ModDef::kSlots) Fail("channel without a slot");
        const QByteArray& f = m.Chn[m.RcvChn].Buf;
        if (f.size() != wire::kFrameLen || f[wire::kFrameMarker] != wire::kEndOfFrame)
            Fail("a frame without its marker reached a slot");
        if (static_cast<unsigned char>(f[wire::kFrameChannel]) != m.RcvChn) Fail("slot differs from the channel byte");
        taken.push_back({f, port.taken});
    });

    qsizetype at = 0;
    bool odd = false;
    while (at < line.size()) {
        const qsizetype n = std::min(odd ? pieceB : pieceA, line.size() - at);
        port.rx.append(line.constData() + at, n);
        at += n;
        odd = !odd;
        intake.OnComm();
        // Queued follow-up steps run as the window's event loop runs them
        // (a queued step is a posted call; a full pass of the loop would only
        // add a poll of sockets and timers that nothing here uses). With
        // fewer than a frame's worth waiting a step reads nothing: a step
        // still queued then has nothing to do before the next piece.
        if (port.InBufferCount() >= wire::kFrameLen) QCoreApplication::sendPostedEvents();
    }
    // The line falls silent: what waits is handled to its end, and then the
    // intake leaves the event loop idle (a follow-up that queued itself again
    // while waiting for bytes would run at every pass, for good).
    while (intake.Step()) {}
    QCoreApplication::processEvents();
    g_followUps->seen = 0;
    QCoreApplication::processEvents();
    if (g_followUps->seen != 0) Fail("follow-ups still run after the line fell silent");
    // Silence leaves nothing readable waiting: fewer bytes than a frame, or,
    // while searching, a possible marker whose frame is not all here; when
    // that frame's ground is 100 (byte 260 after the marker), the search also
    // waits for the frame that would follow that ground read as the marker,
    // 527 bytes after the possible marker.
    const bool searching = port.InputLen() != FrameIntake::kFramed;
    const qsizetype left = port.rx.size();
    const bool waitsForMore =
        left >= 267 && searching && port.rx[0] == 100 && (left == 267 || (left < 528 && port.rx[260] == 100));
    if (left >= 267 && !waitsForMore) Fail("a whole frame's worth of bytes left waiting");

    // Slots hold only frames of their channel.
    for (int c = 0; c < ModDef::kSlots; ++c) {
        const ChnData& s = m.Chn[c];
        if (!s.Valid) {
            if (!s.Buf.isEmpty()) Fail("an unmarked slot holds bytes");
            continue;
        }
        if (s.Buf.size() != wire::kFrameLen || s.Buf[wire::kFrameMarker] != wire::kEndOfFrame ||
            static_cast<unsigned char>(s.Buf[wire::kFrameChannel]) != c)
            Fail("a slot holds something that is not a frame of its channel");
    }
    // Each accepted frame is the 267 bytes of the line just before the
    // position where it was taken, in order, never sharing a byte.
    qsizetype last = 0;
    for (const Taken& t : taken) {
        if (t.end - wire::kFrameLen < last) Fail("accepted frames overlap or go back");
        if (QByteArrayView(line).sliced(t.end - wire::kFrameLen, wire::kFrameLen) != t.frame)
            Fail("an accepted frame is not a stretch of the line");
        last = t.end;
    }
    return taken;
}

// Appends a real frame to `line`: samples and the window start, channel and
// ground from `src`, with 0 and 100 moved off (so only the trailer holds
// zeros and only the marker holds 100).
void AppendRealFrame(QByteArray& line, const std::uint8_t* src, std::size_t n, std::size_t at, int chn) {
    const qsizetype start = line.size();
    line.resize(start + wire::kFrameLen, '\0');
    char* out = line.data() + start;
    std::size_t from = n ? at % n : 0;
    for (int k = 0; k < wire::kFrameZerosFrom; ++k) {
        unsigned v = n ? src[from] : 7;
        if (v == 0 || v == 100) v += 1;
        out[k] = char(v);
        if (n && ++from == n) from = 0;
    }
    out[wire::kFrameChannel] = char(chn);
    out[wire::kFrameMarker] = char(wire::kEndOfFrame);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Qt's own event dispatcher in place of GLib's: it wakes its loop once
    // per pass where GLib's writes to its wake-up descriptor at every posted
    // call, a system call per queued step here. Intake sees the same events.
    qputenv("QT_NO_GLIB", "1");
    g_app = new QCoreApplication(*argc, *argv);  // lives to the end of the process
    g_followUps = new FollowUps;
    g_app->installEventFilter(g_followUps);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // data[0]: Range and Magnify, and (bit 7) a control that cannot look
    // ahead in the first run; data[1], data[2]: piece
    // sizes of the arrival; data[3]: how much of the rest leads the real
    // frames as garbage; the rest is the line.
    if (size < 4 || size > 16384) return 0;
    const int ctl = data[0];
    const qsizetype pieceA = 1 + data[1] * 3, pieceB = 1 + data[2] * 3;
    const std::uint8_t* rest = data + 4;
    const std::size_t n = size - 4;
    const QByteArray raw(reinterpret_cast<const char*>(rest), qsizetype(n));

    Feed(raw, pieceA, pieceB, ctl, (ctl & 0x80) == 0);

    // Garbage, then six real frames of channels 0..5 in turn.
    constexpr std::size_t kReal = 6;
    const std::size_t garbage = std::min<std::size_t>(n, std::size_t(data[3]) * 4);
    QByteArray line;
    line.reserve(qsizetype(garbage + kReal * wire::kFrameLen));
    line.append(raw.constData(), qsizetype(garbage));
    for (std::size_t i = 0; i < kReal; ++i) AppendRealFrame(line, rest + garbage, n - garbage, i * 131, int(i));
    const auto sent = [&](std::size_t k) {
        return QByteArrayView(line).sliced(qsizetype(garbage + k * wire::kFrameLen), wire::kFrameLen);
    };
    const std::vector<Taken> taken = Feed(line, pieceA, pieceB, ctl, true);
    std::size_t next = 0;  // first sent frame not yet matched
    for (const Taken& t : taken) {
        if (t.end <= qsizetype(garbage)) continue;  // within the garbage
        const qsizetype k = (t.end - qsizetype(garbage)) / wire::kFrameLen - 1;
        if ((t.end - qsizetype(garbage)) % wire::kFrameLen != 0 || k < 0 || t.frame != sent(std::size_t(k)))
            Fail("a frame accepted out of step with the real frames");
        if (std::size_t(k) < next) Fail("a real frame accepted twice");
        if (std::size_t(k) > next && k > 2) Fail("a real frame after the first two was lost");
        next = std::size_t(k) + 1;
    }
    if (next < kReal) Fail("the last real frames were not accepted");
    return 0;
}
