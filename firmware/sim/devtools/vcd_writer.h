// A Value Change Dump (IEEE 1364) written as it goes: one-bit wires and
// real-valued signals, times in ticks of the simulated 40 MHz clock written
// in nanoseconds (a VCD time unit is 1, 10 or 100 of a unit: 25 ns is not
// one). Only changes are written; a value equal to the last one of its
// signal is dropped here. The file is buffered and written out as the run
// goes, so memory stays bounded however long the run is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chip/sim_types.h"

namespace kxdev {

class VcdWriter {
public:
    // Creates (or empties) `path`; throws std::runtime_error when it cannot.
    explicit VcdWriter(const std::string& path);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Before Begin(): a signal and its value at time 0; returns its id.
    int AddWire(const std::string& name, bool initial);
    int AddReal(const std::string& name, double initial);
    // The header and the values at time 0.
    void Begin(const std::string& comment);

    // Changes, in time order (a time before the last one is a fault of the
    // caller and throws).
    void Wire(kxsim::Tick t, int id, bool v);
    void Real(kxsim::Tick t, int id, double v);

    // Writes the last time stamp and closes the file (also the destructor,
    // at the last time written). Returns false when the file could not be
    // written completely.
    bool Close(kxsim::Tick end);
    bool Closed() const { return file_ == nullptr; }
    std::uint64_t Bytes() const { return bytes_; }
    const std::string& Path() const { return path_; }
    // Pushes what is buffered to the file.
    void FlushFile();

private:
    struct Signal {
        std::string name, code;
        bool real;
        std::string value;  // as last written: "0"/"1", or the real's text
    };
    void At(kxsim::Tick t);
    void Put(const char* s, std::size_t n);
    void Put(const std::string& s) { Put(s.data(), s.size()); }
    static std::string RealText(double v);

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::vector<Signal> signals_;
    bool begun_ = false, failed_ = false;
    kxsim::Tick last_ = 0;
    bool stamped_ = false;  // a time stamp for last_ is written
    std::uint64_t bytes_ = 0;
};

}  // namespace kxdev
