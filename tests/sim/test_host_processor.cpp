// The PC back end's firmware thread: it runs only while handed the clock,
// a reset stops it wherever it is blocked (also inside a handler), and the
// hang watchdog ends the process for firmware that spins in RAM and only
// for processor time spent without any register access.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "hw.h"
#include "machine/machine.h"
#include "sim_fixture.h"

namespace {

using kxsim::Signal;
using kxsim::Tick;

class SimFirmwareThread : public kxtest::SimTest {};

volatile std::uint32_t g_ram = 0;

// Ten register writes (40 ticks), then a loop that touches RAM alone.
void TenWritesThenSpinInRam() {
    for (int i = 0; i < 10; ++i) LATBINV.Write(0x20);
    for (;;) g_ram = g_ram + 1;
}

TEST_F(SimFirmwareThread, FirmwareSpinningInRamEndsTheProcessWithTheTickWhereTimeStood) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            m.SetFirmwareEntry(&TenWritesThenSpinInRam);
            m.StartFirmware();
            m.RunFor(kxsim::kTicksPerSecond);
        },
        testing::ExitedWithCode(kxsim::kHangExitStatus),
        "without a register access; simulated time stands at tick 40 ");
}

// Spends `seconds` of the calling thread's own processor time on RAM.
void BusyFor(double seconds) {
    auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    };
    const double end = cpu() + seconds;
    while (cpu() < end) g_ram = g_ram + 1;
}

// Long computations, each well under the limit, with a register access
// between them; together they use more processor time than the limit.
void LongComputationsBetweenAccesses() {
    for (int i = 0; i < 4; ++i) {
        BusyFor(0.4);
        LATBINV.Write(0x20);
    }
    for (;;) LATBINV.Write(0x20);
}

TEST_F(SimFirmwareThread, OnlyProcessorTimeWithoutAnyAccessCountsAsAHang) {
    m.SetFirmwareEntry(&LongComputationsBetweenAccesses);
    m.StartFirmware();
    auto& machine = m;
    ASSERT_TRUE(m.RunUntil([&machine] { return machine.Accesses() >= 4; }, kxsim::kTicksPerSecond))
        << "1.6 s of processor time, never 1 s without an access";
    // The firmware thread waits for the clock while the caller takes its
    // time: wall time is no hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const std::uint64_t before = m.Accesses();
    m.RunFor(4000);
    EXPECT_GT(m.Accesses(), before);
}

void ToggleForever() {
    for (;;) LATBINV.Write(0x20);
}

TEST_F(SimFirmwareThread, FirmwareThreadRunsOnlyWhenHandedTheClockAndStopsOnReset) {
    m.SetFirmwareEntry(&ToggleForever);
    m.StartFirmware();
    EXPECT_EQ(m.Accesses(), 0u) << "nothing runs before the first RunFor";
    m.RunFor(4000);
    const Tick t1 = m.Now();
    EXPECT_GE(t1, 4000);
    EXPECT_LE(t1, 4000 + kxsim::kAccessCycles);
    const std::uint64_t a = m.Accesses();
    EXPECT_NEAR(static_cast<double>(a), 1000.0, 1.0);
    // While the caller holds the clock the firmware does not move.
    EXPECT_EQ(m.Accesses(), a);
    std::uint32_t lat = LATB.Read();  // a direct access from the caller's thread
    (void)lat;
    ASSERT_TRUE(m.RunUntil([] { return (kxsim::Machine::Get().Accesses() % 7) == 0; }, 1000));
    EXPECT_EQ(m.Accesses() % 7, 0u);
    m.Reset();  // the blocked firmware thread is stopped
    EXPECT_FALSE(m.FirmwareStarted());
    EXPECT_EQ(m.Now(), 0);
    m.SetFirmwareEntry(&ToggleForever);
    m.StartFirmware();
    m.RunFor(400);
    EXPECT_GE(m.Now(), 400);
}

TEST_F(SimFirmwareThread, ResetStopsTheFirmwaresMainBlockedInsideAnInterruptHandler) {
    m.SetChannel(0, Signal::Sine(1000.0, 1.0));
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(1));
    m.Send({20, 0, 0, 255});  // channel 1 on: the loop starts acquiring
    auto& machine = m;
    ASSERT_TRUE(m.RunUntil([&machine] { return machine.CurrentPriority() == 4; }, kxsim::Milliseconds(20)))
        << "stopped inside the converter handler";
    EXPECT_GE(m.HandlerEntries(23), 1u);
    m.Reset();
    EXPECT_FALSE(m.FirmwareStarted());
    EXPECT_EQ(m.CurrentPriority(), 0u);
    EXPECT_FALSE(m.InterruptsEnabled());
    // A fresh start of main on the reset chip.
    kxsim::InstallFirmware(m);
    m.StartFirmware();
    m.RunFor(kxsim::Milliseconds(1));
    EXPECT_TRUE(m.InterruptsEnabled());
    EXPECT_EQ(m.HandlerEntries(32), 0u);
}

}  // namespace
