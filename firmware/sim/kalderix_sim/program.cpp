#include "kalderix_sim/program.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "kalderix_sim/pty_bridge.h"

namespace kxprog {

int RunProgram(const Options& options) {
    (void)options;
    try {
        PtyBridge pty;
        std::cout << pty.SlavePath() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "kalderix-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kxprog
