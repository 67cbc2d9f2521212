// The panel as the window shows it: every setting the device holds, the probe
// factors, the time base and which channels are shown. The window reads its
// controls into one of these after every change and hands it to the parts
// that need it (the link's resend, the measurements strip, the CSV, the
// overlays), so no part reads a widget and all of them see the same values.
#pragma once

#include <QString>

#include <array>

struct PanelState {
    int sweep = 0;                                 // the Range index 0..5 (-1 until start-up chose one)
    int ensmall = 1;                               // Magnify: device samples per display unit (0 until chosen)
    int position = 0;                              // the position bar: the shown window's start (DspTopIdx)
    int trgChn = 0;                                // the selected trigger source 0..2
    bool rising = true;                            // the Polarity box: ticked is a rising edge
    int trgLevel = 128;                            // the trigger level bar 0..255; 128 is the ground level
    int bias = 128;                                // the Bias bar 0..255
    std::array<bool, 3> channels{};                // the channel boxes
    bool hold = false;                             // the Hold box
    std::array<double, 3> probe{{1.0, 1.0, 1.0}};  // per-channel probe factor
    int divWidth = 40;                             // the time grid's pitch, display units
    QString rangeCaption;                          // the Range list's text, "0.5ms/DIV"
    QString magnifyCaption;                        // the Magnify list's text, "X  4"
};
