// What the benchmarks of the flashed image share: the frames a row from the
// command line, and the image (the build's main.hex, or the file that
// KX_IMAGE_HEX names) loaded onto the simulated core.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "image/image_processor.h"

// The first argument, 2..1000 frames a row; `fallback` without it or out of
// that range.
inline int FramesArgument(int argc, char** argv, int fallback) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 0;
    return frames < 2 || frames > 1000 ? fallback : frames;
}

// The image to run: KX_IMAGE_HEX, else the build's (KX_IMAGE_DIR, which the
// benchmark's target defines).
inline std::string BenchImagePath() {
    const char* hex = std::getenv("KX_IMAGE_HEX");
    return hex ? hex : KX_IMAGE_DIR "/main.hex";
}

// Loads `path`; false, with the reason printed, when it cannot be run.
inline bool LoadBenchImage(kxsim::ImageProcessor& img, const std::string& path) {
    try {
        img.Load(path);
    } catch (const std::exception& e) {
        std::printf("image: %s\n", e.what());
        return false;
    }
    return true;
}
