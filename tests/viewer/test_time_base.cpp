// Grid pitch and label units of every range and magnification, and the
// position step of a mouse drag.
#include "ModDef.h"
#include "TimeBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct DivCase {
    int sweep, ensmall;
    int timeRate, divWidth;
    double labelScale;
    const char* format;
};

TEST(SetTimeDiv, GivesPitchAndUnitsForEveryRangeAndMagnification) {
    const DivCase cases[] = {
        {1, 1, 1, 32, 1000, "0us"}, {2, 1, 2, 32, 1000, "0us"},  {4, 1, 4, 32, 1000, "0us"}, {2, 2, 4, 32, 1000, "0us"},
        {1, 8, 8, 40, 1, "0.00ms"}, {2, 8, 16, 40, 1, "0.00ms"}, {4, 8, 32, 40, 1, "0.0ms"}, {8, 8, 64, 40, 1, "0ms"},
        {16, 8, 128, 50, 1, "0ms"}, {32, 8, 256, 50, 1, "0ms"},  {32, 4, 128, 50, 1, "0ms"}, {8, 1, 8, 40, 1, "0.00ms"},
    };
    for (const DivCase& c : cases) {
        ModDef m;
        m.InitDef();
        m.SweepRate = std::int16_t(c.sweep);
        m.EnsmallRate = std::int16_t(c.ensmall);
        SetTimeDiv(m);
        EXPECT_EQ(m.TimeRate, c.timeRate) << c.sweep << "x" << c.ensmall;
        EXPECT_EQ(m.DivWidth, c.divWidth) << c.sweep << "x" << c.ensmall;
        EXPECT_EQ(m.LabelScale, c.labelScale) << c.sweep << "x" << c.ensmall;
        EXPECT_EQ(m.LabelFormat, QString::fromLatin1(c.format)) << c.sweep << "x" << c.ensmall;
        // One division reads a round time: DivWidth * TimeRate / 1280 ms.
        const double perDiv = m.DivWidth * m.TimeRate / 1280.0;
        const double reads[] = {0.025, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10};
        bool round = false;
        for (double r : reads) round |= std::fabs(perDiv - r) / r < 0.04;
        EXPECT_TRUE(round) << c.sweep << "x" << c.ensmall << " reads " << perDiv << " ms";
    }
}

TEST(SetTimeDiv, ProductOutsideTheTableKeepsPitchAndUnits) {
    ModDef m;
    m.InitDef();
    m.SweepRate = 4;  // magnification not chosen yet
    SetTimeDiv(m);
    EXPECT_EQ(m.TimeRate, 0);
    EXPECT_EQ(m.DivWidth, 40);
    EXPECT_EQ(m.LabelFormat, QStringLiteral("0.000"));
    m.EnsmallRate = 3;  // 12: no row
    SetTimeDiv(m);
    EXPECT_EQ(m.TimeRate, 12);
    EXPECT_EQ(m.DivWidth, 40);
    EXPECT_EQ(m.LabelScale, 0.0);
}

struct DragCase {
    int value, maximum;
    float x, lastX;
    std::optional<int> want;
};

TEST(DragTarget, RoundsHalfToEvenAndStaysStrictlyInsideTheRange) {
    const DragCase cases[] = {
        {100, 1536, 10.0f, 9.5f, 100},   // 99.5 -> 100
        {101, 1536, 10.0f, 9.5f, 100},   // 100.5 -> 100
        {101, 1536, 9.5f, 10.0f, 102},   // 101.5 -> 102
        {5, 1536, 200.0f, 100.0f, {}},   // -95: below the minimum
        {5, 1536, 105.0f, 100.0f, {}},   // exactly 0: not applied
        {5, 1536, 104.6f, 100.0f, 0},    // 0.4 above the minimum: applied, rounds to 0
        {1530, 1536, 0.0f, 6.0f, {}},    // exactly the maximum
        {1530, 1536, 0.0f, 5.6f, 1536},  // max - 0.4 rounds to the maximum
        {768, 1536, 50.0f, 50.0f, 768},  // no travel
        {0, 0, 10.0f, 20.0f, {}},        // "X  1": range 0..0, never applied
        {0, 0, 20.0f, 10.0f, {}},
    };
    for (const DragCase& c : cases) {
        EXPECT_EQ(DragTarget(c.value, 0, c.maximum, c.x, c.lastX), c.want)
            << c.value << " by " << c.x << " - " << c.lastX;
    }
}

TEST(DragTarget, ComputesInSinglePrecision) {
    // 1000 - 0.50000006 is 999.49999994 in double but 999.5 in float, a tie
    // that goes to the even 1000; double arithmetic would give 999.
    const float justOverHalf = std::nextafter(0.5f, 1.0f);
    EXPECT_EQ(DragTarget(1000, 0, 1536, justOverHalf, 0.0f), 1000);
    EXPECT_EQ(DragTarget(1000, 0, 1536, 100.5f, 0.0f), 900);  // 899.5 -> 900 (even)
    EXPECT_EQ(DragTarget(1000, 0, 1536, 98.5f, 0.0f), 902);   // 901.5 -> 902 (even)
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(DragTarget(1000, 0, 1536, nan, 0.0f), std::nullopt);
    EXPECT_EQ(DragTarget(1000, 0, 1536, std::numeric_limits<float>::infinity(), 0.0f), std::nullopt);
}

}  // namespace
