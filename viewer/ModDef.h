// Shared state of the viewer: the channel slots, the time base, the display
// colours and the intake's ground tracking. One instance lives as long as the
// main window; everything starts at zero.
#pragma once

#include "wire.h"

#include <QByteArray>
#include <QString>
#include <QtGui/qrgb.h>

#include <array>
#include <cstdint>

struct ChnData {
    QByteArray Buf;           // last accepted frame of the channel, all 267 bytes
    std::int16_t Offset = 0;  // vertical offset of the trace, -128..128
    QRgb Color = 0;           // trace colour
    bool Valid = false;       // true once a frame of the channel was accepted
};

class ModDef {
public:
    static constexpr int kSlots = 6;
    static constexpr int kFrameLen = wire::kFrameLen;  // protocol/wire.h

    // Channel slots 0..5; slots 0..2 are CH1..CH3 and the only ones drawn.
    std::array<ChnData, kSlots> Chn{};

    // Time base (set by the Range and Magnify handlers through SetTimeDiv).
    std::int16_t SweepRate = 0;
    std::int16_t EnsmallRate = 0;
    std::int32_t TimeRate = 0;
    std::int32_t DivWidth = 0;
    double LabelScale = 0.0;
    QString LabelFormat;

    // Display.
    std::int32_t DivHeight = 0;
    QRgb MarkColor = 0;
    QRgb GridColor = 0;
    QRgb TextColor = 0;
    std::int16_t RefChn = 0;

    // Intake.
    std::int16_t RcvChn = 0;
    std::int32_t MeasGnd = 0;
    std::int32_t GndOffset = 0;

    // Colours, grid pitches, default label format, channel colours and offsets.
    void InitDef();
};

// A magnification the device and the picture know: 1, 2, 4 or 8 device
// samples per display unit.
bool IsMagnification(int n);

// True once start-up has applied a magnification (EnsmallRate 1, 2, 4 or 8)
// and the grid defaults (positive DivWidth and DivHeight). Before that the
// grid cannot be drawn: its marker divides by EnsmallRate and its line loops
// step by DivWidth.
bool DisplayReady(const ModDef& m);
