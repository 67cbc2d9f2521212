// Command packets and the port set-up: the bytes every control sends, calls
// that would make a half-formed packet, and the order of the link settings.
#include "CtlFakes.h"
#include "PortScan.h"
#include "SerialLink.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QByteArray Bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (int v : b) out.append(char(v));
    return out;
}

struct PacketCase {
    int cmd, val;
    QByteArray bytes;
};

TEST(CmdPacket, LaysOutCodeLowHighTerminator) {
    const PacketCase cases[] = {
        {15, 1024, Bytes({15, 0, 4, 255})},  {15, 896, Bytes({15, 128, 3, 255})}, {30, 128, Bytes({30, 128, 0, 255})},
        {60, 2, Bytes({60, 2, 0, 255})},     {15, 256, Bytes({15, 0, 1, 255})},   {15, 255, Bytes({15, 255, 0, 255})},
        {15, 4096, Bytes({15, 0, 16, 255})}, {1, 0, Bytes({1, 0, 0, 255})},       {0, 32767, Bytes({0, 255, 127, 255})},
        {255, 257, Bytes({255, 1, 1, 255})},
    };
    for (const PacketCase& c : cases) {
        const auto p = CmdPacket(c.cmd, c.val);
        ASSERT_TRUE(p.has_value()) << c.cmd << "/" << c.val;
        EXPECT_EQ(*p, c.bytes) << c.cmd << "/" << c.val;
    }
}

TEST(CmdPacket, RefusesWhatNoCallerProduces) {
    const std::pair<int, int> refused[] = {{-1, 0},    {256, 0},    {1000, 5},   {15, -1},
                                           {15, -256}, {15, 32768}, {15, 65535}, {15, 1 << 20}};
    FakeCommPort port;
    ASSERT_TRUE(OpenComPort(port, 1));
    for (auto [cmd, val] : refused) {
        EXPECT_FALSE(CmdPacket(cmd, val).has_value()) << cmd << "/" << val;
        SendCmd(port, cmd, val);
    }
    EXPECT_TRUE(port.outputs.empty()) << "a refused call reached the port";
}

TEST(SendCmd, HandsEachPacketOverInOneOutput) {
    FakeCommPort port;
    ASSERT_TRUE(OpenComPort(port, 1));
    SendCmd(port, 15, 896);
    SendCmd(port, 60, 2);
    ASSERT_EQ(port.outputs.size(), 2u);
    EXPECT_EQ(port.outputs[0], Bytes({15, 128, 3, 255}));
    EXPECT_EQ(port.outputs[1], Bytes({60, 2, 0, 255}));
}

TEST(OpenComPort, AppliesTheLinkSettingsInOrderAndDiscardsEarlyBytes) {
    FakeCommPort port;
    port.present = {4};
    port.arrivesOnOpen = QByteArray(300, 'd');  // a frame's worth of stale bytes
    EXPECT_FALSE(OpenComPort(port, 3));
    EXPECT_TRUE(port.calls.empty()) << "settings on a port that did not open must be passed over";
    ASSERT_TRUE(OpenComPort(port, 4));
    EXPECT_EQ(port.CommPortNumber(), 4);
    EXPECT_EQ(port.settings, QStringLiteral("57600,N,8,1"));
    const std::vector<QString> order = {"Open", "InBufferCount", "InputLen", "DTR", "RTS"};
    EXPECT_EQ(port.calls, order);
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.InputLen(), 1);
    EXPECT_FALSE(port.dtr);
    EXPECT_TRUE(port.rts);
}

TEST(PortScan, OrdersLocationsWithNumbersCompared) {
    QStringList names = {"/dev/ttyUSB0", "/dev/ttyS10",  "/dev/ttyS2",    "/dev/ttyACM1",
                         "/dev/ttyS0",   "/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyUSB9"};
    std::sort(names.begin(), names.end(), PortLocationLess);
    const QStringList want = {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyS0",   "/dev/ttyS2",
                              "/dev/ttyS10",  "/dev/ttyUSB0", "/dev/ttyUSB9", "/dev/ttyUSB10"};
    EXPECT_EQ(names, want);
    // A strict order: equal numbers written differently still sort one way.
    EXPECT_NE(PortLocationLess("/dev/ttyS01", "/dev/ttyS1"), PortLocationLess("/dev/ttyS1", "/dev/ttyS01"));
    EXPECT_FALSE(PortLocationLess("/dev/ttyS1", "/dev/ttyS1"));
    EXPECT_TRUE(PortLocationLess("/dev/ttyS", "/dev/ttyS0"));
}

TEST(PortScan, NamedPortIsPortNumberOneAndNothingElse) {
    const QStringList names = NamedPortLister("/dev/pts/7")();
    EXPECT_EQ(names, QStringList{"/dev/pts/7"});
}

}  // namespace
