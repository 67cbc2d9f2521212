// The picture as the window draws it after a frame: time grid, level grid and
// the checked channels' traces, from fuzzed frames and controls, drawn by the
// picture box (lines merged into its image, shapes learnt across pictures,
// the graticule kept while its inputs stay the same) and by the
// straightforward painter, a painter per line and per label. The two images
// must be the same, pixel for pixel, and neither drawing may crash or touch
// memory it does not own.
//
// The picture box lives for the whole run, as the window's does: what it
// learnt from earlier inputs is what a fault may hang on. A difference is
// drawn again on a fresh box, and the report says whether the input alone
// shows it.
#include "Display.h"
#include "ModDef.h"
#include "PictureBox.h"
#include "ReferencePicture.h"
#include "TimeBase.h"
#include "wire.h"

#include <QApplication>
#include <QByteArray>
#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QApplication* g_app = nullptr;
PictureBox* g_pic = nullptr;
ReferencePictureBox* g_ref = nullptr;

// The window's picture: 327 x 252 pixels, the user scale of the display.
void Shape(PictureBox& p) {
    p.resize(327, 252);
    p.SetScaleWidth(255);
    p.SetScaleTop(0);
    p.SetScaleHeight(257);
}

// Pixels that differ, and the first of them.
bool SameImage(const QImage& a, const QImage& b, int* x, int* y) {
    if (a.size() != b.size()) {
        *x = *y = -1;
        return false;
    }
    for (int r = 0; r < a.height(); ++r) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(r));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(r));
        for (int c = 0; c < a.width(); ++c) {
            if (pa[c] != pb[c]) {
                *x = c;
                *y = r;
                return false;
            }
        }
    }
    return true;
}

std::int16_t Word(const std::uint8_t* d) { return std::int16_t(std::uint16_t(d[0] | (d[1] << 8))); }

}  // namespace

// fontconfig keeps its font cache to the end of the process; the first label
// drawn fills it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_app = new QApplication(*argc, *argv);  // lives to the end of the process
    g_pic = new PictureBox();
    g_ref = new ReferencePictureBox();
    Shape(*g_pic);
    Shape(*g_ref);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // data[0]: Range and Magnify; data[1]: checked channels (bits 0..2) and
    // the reference channel (bits 3..4, 3 being out of range); data[2..4]:
    // the channels' offsets; data[5..6]: the ground offset; data[7..8]: the
    // position of the window's scroll bar; the rest: the three frames'
    // samples, one after the other, repeated to fill 256 each.
    constexpr std::size_t kHead = 9;
    if (size < kHead || size > 4096) return 0;
    ModDef m;
    m.InitDef();
    m.SweepRate = std::int16_t(1 << (data[0] % kRangeCount));
    m.EnsmallRate = std::int16_t(kMagnifyEntries[(data[0] / kRangeCount) % kMagnifyCount].ensmall);
    SetTimeDiv(m);
    const std::array<bool, 3> checked = {(data[1] & 1) != 0, (data[1] & 2) != 0, (data[1] & 4) != 0};
    m.RefChn = std::int16_t((data[1] >> 3) & 3);
    for (int i = 0; i < 3; ++i) m.Chn[i].Offset = std::int16_t(std::int8_t(data[2 + i]));
    m.GndOffset = Word(data + 5);
    const int position = Word(data + 7);

    const std::uint8_t* samples = data + kHead;
    const std::size_t n = size - kHead;
    for (int c = 0; c < 3; ++c) {
        QByteArray f(wire::kFrameLen, '\0');
        for (int k = 0; k < wire::kFrameSamples; ++k)
            f[k] = char(n ? samples[(std::size_t(c) * wire::kFrameSamples + std::size_t(k)) % n] : 128);
        f[wire::kFrameChannel] = char(c);
        f[wire::kFrameMarker] = char(wire::kEndOfFrame);
        m.Chn[c].Buf = f;
        m.Chn[c].Valid = true;
    }

    RedrawPicture(*g_pic, m, position, checked);
    RedrawPicture(*g_ref, m, position, checked);
    int x = 0, y = 0;
    if (!SameImage(g_pic->Image(), g_ref->Image(), &x, &y)) {
        PictureBox fresh;
        Shape(fresh);
        RedrawPicture(fresh, m, position, checked);
        int fx = 0, fy = 0;
        const bool alone = !SameImage(fresh.Image(), g_ref->Image(), &fx, &fy);
        std::fprintf(stderr, "fuzz_picture: the picture differs from the straightforward drawing at (%d, %d)%s\n", x, y,
                     alone ? ", on a fresh picture box too" : ", only after the inputs before this one");
        std::abort();
    }
    return 0;
}
