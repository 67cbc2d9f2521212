// kalderix-sim: the KALDERIX firmware on the simulated board, on a
// pseudo-terminal. See Usage() for the command line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "kalderix_sim/options.h"
#include "kalderix_sim/program.h"

int main(int argc, char** argv) {
    kxprog::MakeStandardDescriptorsValid();
    std::vector<std::string> args(argv + 1, argv + argc);
    const kxprog::ParseResult parsed = kxprog::ParseArgs(args);
    if (!parsed.ok) {
        std::cerr << "kalderix-sim: " << parsed.error << "\n"
                  << "Try 'kalderix-sim --help'.\n";
        return 2;
    }
    if (parsed.options.help) {
        std::cout << kxprog::Usage();
        return 0;
    }
    if (parsed.options.version) {
        std::cout << kxprog::Version();
        return 0;
    }
    return kxprog::RunProgram(parsed.options);
}
