// Whole device frames (267 bytes, marker last) holding signals of several
// kinds, for the picture tests and the redraw benchmark. Sample values of 100,
// the frame marker's, are moved to 101 so that an intake frames them at once.
#pragma once

#include "ModDef.h"
#include "wire.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>

enum class Signal {
    Busy,    // a sine with a harmonic, its frequency by channel, moving with n
    Square,  // full swing 0 / 255: vertical edges the whole height
    Noise,   // every sample anywhere: steps of every size and direction
    Ramp,    // a sawtooth, gentle slopes and one fall per period
    Low,     // all 0
    High,    // all 255
};

inline QByteArray SignalFrame(Signal kind, int chn, int n) {
    QByteArray f(ModDef::kFrameLen, '\0');
    std::uint32_t seed = 0x9e3779b9u * std::uint32_t(n + 1) + 0x85ebca6bu * std::uint32_t(chn + 1);
    for (int k = 0; k < wire::kFrameSamples; ++k) {
        int v = 0;
        switch (kind) {
            case Signal::Busy: {
                const double t = (k + 3 * n) / 256.0 * 2 * M_PI * (chn + 2);
                v = int(128 + 90 * std::sin(t) + 20 * std::sin(7 * t + chn));
                break;
            }
            case Signal::Square: v = ((k + 5 * n) / (9 + chn * 4)) % 2 ? 255 : 0; break;
            case Signal::Noise:
                seed = seed * 1664525u + 1013904223u;
                v = int(seed >> 24);
                break;
            case Signal::Ramp: v = ((k + 7 * n) * (3 + chn)) % 256; break;
            case Signal::Low: v = 0; break;
            case Signal::High: v = 255; break;
        }
        v = std::clamp(v, 0, 255);
        f[k] = char(v == 100 ? 101 : v);
    }
    f[wire::kFrameChannel] = char(chn);
    f[wire::kFrameGround] = char(120 + (n % 3));
    f[wire::kFrameMarker] = char(wire::kEndOfFrame);
    return f;
}
