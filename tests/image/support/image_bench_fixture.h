// What the tests of the flashed image share: a machine running the image
// (or the firmware compiled for the PC) behind the line's harness.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness/device.h"
#include "image/image_processor.h"

namespace kximage {

// Start-up of the image, main's set-up included, takes well under this.
inline constexpr kxsim::Tick kStartUp = kxsim::Milliseconds(2);

// A machine running the image (or, with image false, the PC build).
struct Bench {
    kxsim::Machine& m = kxsim::Machine::Get();
    std::unique_ptr<kxsim::ImageProcessor> img;
    kxharness::Device dev{m};
    explicit Bench(bool image) {
        if (image) {
            img = std::make_unique<kxsim::ImageProcessor>(m.chip(), m.bus(), m.run());
            img->Load(KX_IMAGE_DIR "/main.hex");
        }
        dev.UseImage(img.get());
    }
    ~Bench() { dev.UseImage(nullptr); }
    // Puts `words` into flash at `va` in place of what the image has there.
    void Patch(std::uint32_t va, const std::vector<std::uint32_t>& words) {
        std::uint8_t* p = img->core().Flash().At(va & 0x1FFFFFFFu, static_cast<unsigned>(4 * words.size()));
        ASSERT_NE(p, nullptr);
        std::memcpy(p, words.data(), 4 * words.size());
        img->core().FlashChanged();
    }
    // Runs until the image fails; returns the message ("" if it ran on).
    std::string RunToFailure(kxsim::Tick ticks) {
        try {
            m.RunFor(ticks);
        } catch (const kxsim::SimError& e) {
            return e.what();
        }
        return "";
    }
};

}  // namespace kximage
