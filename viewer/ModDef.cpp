#include "ModDef.h"

void ModDef::InitDef() {
    LabelFormat = QStringLiteral("0.000");
    DivWidth = 40;
    DivHeight = 32;  // 128 / 4
    MarkColor = qRgb(255, 255, 0);
    GridColor = qRgb(128, 128, 128);
    TextColor = qRgb(255, 255, 255);
    Chn[0].Color = qRgb(255, 255, 255);
    Chn[1].Color = qRgb(255, 128, 128);
    Chn[2].Color = qRgb(128, 255, 128);
    Chn[3].Color = qRgb(128, 128, 255);
    Chn[4].Color = qRgb(255, 255, 255);
    Chn[5].Color = qRgb(255, 255, 255);
    for (ChnData& c : Chn) c.Offset = 0;
}

bool IsMagnification(int n) { return n == 1 || n == 2 || n == 4 || n == 8; }

bool DisplayReady(const ModDef& m) { return IsMagnification(m.EnsmallRate) && m.DivWidth > 0 && m.DivHeight > 0; }
