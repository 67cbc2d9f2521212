// What the PC build charges where the firmware waits (glue/image_costs.h)
// is what the image spends there: the converter's handler takes the image
// kImageAdcHandlerCycles from the interrupt taken to its eret on every
// entry, and the trigger's time-out (the frame period with a DC input, no
// edge, less the one with a sine that triggers at once) lasts as long with
// the PC build as with the image on every row.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "glue/image_costs.h"
#include "harness/device.h"
#include "image/image_processor.h"
#include "wire.h"

namespace {

using kxharness::Device;
using kxsim::Signal;
using kxsim::Tick;

constexpr unsigned kAdcVector = 23;

struct Rig {
    kxsim::Machine& m = kxsim::Machine::Get();
    std::unique_ptr<kxsim::ImageProcessor> img = std::make_unique<kxsim::ImageProcessor>(m.chip(), m.bus(), m.run());
    Device dev{m};
    Rig() { img->Load(KX_IMAGE_DIR "/main.hex"); }
    ~Rig() { dev.UseImage(nullptr); }

    // The frame period on `row` with `ch1` on CH1, after two frames that settle.
    Tick Period(bool image, const Signal& ch1, int row) {
        dev.UseImage(image ? img.get() : nullptr);
        dev.PowerOn({ch1, Signal::Dc(0.0), Signal::Dc(0.0)});
        m.RunFor(kxsim::Milliseconds(2));
        dev.Command(wire::kCmdSweep, row);
        dev.Command(wire::kCmdChnOn, 0);
        dev.TakeFrames(2, 2 * kxsim::kTicksPerSecond);
        const auto f = dev.TakeFrames(2, 2 * kxsim::kTicksPerSecond);
        EXPECT_EQ(f.size(), 2u);
        EXPECT_TRUE(img->Failure().empty()) << img->Failure();
        return f.size() == 2 ? f[1].start - f[0].start : 0;
    }
};

TEST(ImageCosts, TheConvertersHandlerCostsTheImageWhatThePcBuildCharges) {
    Rig r;
    r.Period(true, Signal::Dc(0.3), 0);
    const auto& p = r.img->Profile(kAdcVector);
    ASSERT_GT(p.entries, 1000u);
    EXPECT_EQ(p.maxCycles, static_cast<std::uint64_t>(kxsim::kImageAdcHandlerCycles));
    EXPECT_EQ(p.cycles, p.entries * static_cast<std::uint64_t>(kxsim::kImageAdcHandlerCycles));
}

TEST(ImageCosts, TheTriggersTimeOutLastsAsLongWithThePcBuildAsWithTheImage) {
    Rig r;
    for (int row = 0; row < 6; ++row) {
        const Signal sine = Signal::Sine(8.0 / (2048.0 * 0.8e-6 * (1 << row)), 1.0);
        double timeOut[2];
        for (int b = 0; b < 2; ++b)
            timeOut[b] = static_cast<double>(r.Period(b == 1, Signal::Dc(0.3), row) - r.Period(b == 1, sine, row));
        // About 500000 polls of 8 cycles, stretched by the handler's share.
        EXPECT_GT(timeOut[1], 500000.0 * kxsim::kImageTriggerPollCycles) << "row " << row;
        // The triggered wait's own length (one period of the sine at most)
        // is not taken off: within 3 %.
        EXPECT_LT(std::abs(timeOut[0] / timeOut[1] - 1.0), 0.03)
            << "row " << row << ": PC build " << timeOut[0] << " ticks, image " << timeOut[1];
    }
}

}  // namespace
