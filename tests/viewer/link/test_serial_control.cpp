// The serial control on a real QSerialPort over a pseudo-terminal: the bytes
// the device end sees at start-up, exact receive counts, the port scan over
// real device names, and a device that goes away.
#include "CtlFakes.h"
#include "FrmNyr.h"
#include "SerialControl.h"
#include "SerialLink.h"
#include "StatusLine.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSerialPort>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace {

QByteArray PacketBytes(std::initializer_list<std::pair<int, int>> packets) {
    QByteArray out;
    for (auto [cmd, val] : packets) out += *CmdPacket(cmd, val);
    return out;
}

const QByteArray kStartUp = PacketBytes({{1, 0},
                                         {5, 1},
                                         {15, 896},
                                         {31, 0},
                                         {20, 0},
                                         {60, 0},
                                         {40, 128},
                                         {30, 128},
                                         {5, 4},
                                         {15, 512},
                                         {15, 1024},
                                         {5, 2},
                                         {15, 768},
                                         {1, 2},
                                         {1, 1},
                                         {32, 1},
                                         {32, 0}});

// A frame as the device sends it: samples, window start 896, channel, ground
// 0, six zeros, the marker.
QByteArray Frame(int chn, unsigned char level) {
    QByteArray f(267, '\0');
    for (int k = 0; k < 256; ++k) f[k] = char(level);
    f[256] = char(0x80);
    f[257] = 3;
    f[258] = char(chn);
    f[266] = 100;
    return f;
}

class RealPort : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    }

    FrmNyr::Options Quiet() {
        FrmNyr::Options o;
        o.showMessage = [this](const QString& t) { messages.push_back(t); };
        o.clock = [] { return std::int64_t(0); };  // no resends: the bytes are the controls' alone
        return o;
    }

    Pty pty;
    std::vector<QString> messages;
};

TEST_F(RealPort, StartUpSequenceArrivesAtTheDeviceEnd) {
    SerialControl port(NamedPortLister(pty.SlaveName()));
    FrmNyr::Options o = Quiet();
    o.portName = pty.SlaveName();
    FrmNyr w(port, o);
    ASSERT_TRUE(w.Load());
    EXPECT_EQ(messages, std::vector<QString>{pty.SlaveName() + QStringLiteral("を利用します。")});
    EXPECT_EQ(port.PortName(), pty.SlaveName());
    const QByteArray got = pty.ReadAtLeast(kStartUp.size(), 5s);
    EXPECT_EQ(got.toHex(' '), kStartUp.toHex(' '));
    // Nothing follows unasked.
    EXPECT_TRUE(pty.ReadAtLeast(1, 100ms).isEmpty());

    // Frames from the device end reach the picture's store.
    ASSERT_TRUE(pty.Write(QByteArray(1, 'd') + Frame(0, 40) + Frame(2, 90) + Frame(1, 10)));
    EXPECT_TRUE(WaitFor([&] { return w.Mod().Chn[1].Valid; }, 5s));
    EXPECT_TRUE(w.Mod().Chn[0].Valid);
    EXPECT_TRUE(w.Mod().Chn[2].Valid);
    EXPECT_EQ(w.Mod().Chn[2].Buf, Frame(2, 90));
}

TEST_F(RealPort, ReceiveCountsAreExactAndEarlyBytesDiscarded) {
    SerialControl port(NamedPortLister(pty.SlaveName()));
    int events = 0;
    port.OnComm = [&] {
        EXPECT_EQ(port.CommEvent(), CommPort::kEvReceive);
        ++events;
    };
    port.SetCommPort(1);
    port.SetSettings("57600,N,8,1");
    port.SetPortOpen(true);
    ASSERT_TRUE(port.PortOpen());
    port.SetRThreshold(1);
    // Bytes from before the set-up, already at the port.
    ASSERT_TRUE(pty.Write(QByteArray(50, 'x')));
    ASSERT_TRUE(WaitFor([&] { return port.InBufferCount() == 50; }, 5s)) << port.InBufferCount();
    port.SetInBufferCount(0);
    EXPECT_EQ(port.InBufferCount(), 0);

    QByteArray block;
    for (int k = 0; k < 300; ++k) block.append(char(k & 255));
    ASSERT_TRUE(pty.Write(block));
    ASSERT_TRUE(WaitFor([&] { return port.InBufferCount() == 300; }, 5s)) << port.InBufferCount();
    EXPECT_GT(events, 0);
    port.SetInputLen(267);
    EXPECT_EQ(port.Input(), block.left(267));
    EXPECT_EQ(port.InBufferCount(), 33);
    port.SetInputLen(1);
    // Looking ahead leaves the bytes; passing over drops them without a
    // read, the read length as it was.
    EXPECT_EQ(port.Peek(3), block.mid(267, 3));
    port.Skip(2);
    EXPECT_EQ(port.InputLen(), 1);
    EXPECT_EQ(port.InBufferCount(), 31);
    EXPECT_EQ(port.Input(), block.mid(269, 1));
    port.SetInputLen(267);
    EXPECT_EQ(port.Input(), block.mid(270));  // fewer wait: all of them
    EXPECT_EQ(port.InBufferCount(), 0);
    port.Skip(5);  // nothing waits: nothing happens
    EXPECT_EQ(port.InBufferCount(), 0);
}

TEST_F(RealPort, AFullReceiveBufferDropsTheOldestBytesAndKeepsTheNewest) {
    // Intake stands still (nothing reads) while more than the buffer holds
    // arrives: what waits afterwards is the newest kRxLimit bytes, in order.
    SerialControl port(NamedPortLister(pty.SlaveName()));
    port.SetCommPort(1);
    port.SetSettings("57600,N,8,1");
    port.SetPortOpen(true);
    ASSERT_TRUE(port.PortOpen());
    port.SetRThreshold(1);
    QByteArray all;
    for (std::uint32_t i = 0; all.size() < SerialControl::kRxLimit + 5000; ++i)
        for (int b = 3; b >= 0; --b) all.append(char((i >> (8 * b)) & 255));
    qsizetype done = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (done < all.size() && std::chrono::steady_clock::now() < end) {
        const ssize_t n =
            ::write(pty.MasterFd(), all.constData() + done, size_t(std::min<qsizetype>(all.size() - done, 4096)));
        if (n > 0) done += n;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_EQ(done, all.size());
    const QByteArray newest = all.right(SerialControl::kRxLimit);
    // Every byte has come once the newest one is the last that waits.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (port.InBufferCount() != SerialControl::kRxLimit) return false;
            return port.Peek(SerialControl::kRxLimit).endsWith(newest.right(8));
        },
        10s))
        << port.InBufferCount();
    port.SetInputLen(0);
    EXPECT_EQ(port.Input(), newest);
}

// A control without a Skip of its own passes over bytes through its reads;
// one whose read length 0 takes everything, as the serial control's does,
// must still drop nothing for a length of 0.
TEST(CommPortSkip, DefaultDropsWhatAReadWouldTakeAndNothingForZero) {
    struct ZeroReadsAll : FakeCommPort {
        QByteArray Input() override {
            if (InputLen() != 0) return FakeCommPort::Input();
            return std::exchange(rx, QByteArray());
        }
    } port;
    port.rx = "abcdefgh";
    port.SetInputLen(267);
    for (int n : {0, -3}) {
        port.Skip(n);
        EXPECT_EQ(port.rx, "abcdefgh") << n;
    }
    port.Skip(3);
    EXPECT_EQ(port.rx, "defgh");
    EXPECT_EQ(port.InputLen(), 267);
    port.Skip(50);  // fewer wait: all of them
    EXPECT_TRUE(port.rx.isEmpty());
    EXPECT_EQ(port.InputLen(), 267);
}

// Bytes that come at the line's pace (57600 baud, 8N1), in pieces as an
// adapter or kalderix-sim hands them over. While a read of a whole frame
// waits, the port is not watched for bytes that cannot all be there yet, so a
// frame raises fewer receive events than it has pieces; a read of one byte
// waits for nothing. Either way every byte arrives, once and in order.
TEST_F(RealPort, PacedPiecesArriveWholeAndInOrderWithFewerEventsForAWholeRead) {
    struct Case {
        const char* name;
        int inputLen;
        int piece;
        int bytes;
        bool fewerEvents;
    };
    const Case cases[] = {
        {"adapter packets, whole frames read", 267, 62, 3 * 267, true},
        {"small pieces, whole frames read", 267, 16, 2 * 267, true},
        {"a frame and a bit, whole frames read", 267, 62, 267 + 40, true},
        {"adapter packets, read byte by byte", 1, 62, 267, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialControl port(NamedPortLister(pty.SlaveName()));
        QByteArray taken;
        int events = 0;
        port.OnComm = [&] {
            ++events;
            // As the frame intake does: a read only when it can be whole.
            while (port.InBufferCount() >= port.InputLen()) taken += port.Input();
        };
        port.SetCommPort(1);
        port.SetSettings("57600,N,8,1");
        port.SetPortOpen(true);
        ASSERT_TRUE(port.PortOpen());
        port.SetRThreshold(1);
        port.SetInputLen(c.inputLen);

        QByteArray sent;
        for (int k = 0; k < c.bytes; ++k) sent.append(char((k * 7 + c.piece) & 255));
        const int pieces = (c.bytes + c.piece - 1) / c.piece;
        std::thread device([&] {
            const auto perPiece = std::chrono::nanoseconds(std::int64_t(c.piece) * 10 * 1'000'000'000 / 57600);
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < pieces; ++i) {
                (void)pty.Write(sent.mid(qsizetype(i) * c.piece, c.piece));
                next += perPiece;
                std::this_thread::sleep_until(next);
            }
        });
        const qsizetype whole = c.bytes / c.inputLen * c.inputLen;
        const bool got = WaitFor([&] { return taken.size() >= whole; }, 10s);
        device.join();
        ASSERT_TRUE(got) << taken.size() << " of " << whole;
        // What is left over waits in the buffer, and nothing more comes.
        ASSERT_TRUE(WaitFor([&] { return taken.size() + port.InBufferCount() >= c.bytes; }, 5s));
        port.SetInputLen(0);
        taken += port.Input();
        EXPECT_EQ(taken.toHex(), sent.toHex());
        EXPECT_GT(events, 0);
        if (c.fewerEvents) {
            EXPECT_LT(events, pieces);
        }
    }
}

TEST_F(RealPort, ScanSkipsMissingAndBusyPortsSilently) {
    Pty busy;
    ASSERT_TRUE(busy.ok());
    QSerialPort holder(busy.SlaveName());
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << "another program holds the port";

    const QStringList table = {QStringLiteral("/nonexistent/ttyKX0"), busy.SlaveName(), pty.SlaveName()};
    SerialControl port([table] { return table; });
    FrmNyr w(port, Quiet());
    ASSERT_TRUE(w.Load());
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("ＣＯＭ3を利用します。")});
    EXPECT_EQ(pty.ReadAtLeast(kStartUp.size(), 5s), kStartUp);
    EXPECT_TRUE(busy.ReadAtLeast(1, 100ms).isEmpty());
}

// The start-up scan over a table of ports in no order, on the program's own
// lister: port number n is the n-th port in scan order, ports with a device
// behind them first, then the others, each group with numbers compared as
// numbers. Every port is a link to a terminal of its own; one after another,
// from the front of that order, a port is taken away, and each time the scan
// must open the next one under the next port number.
TEST_F(RealPort, ScanOpensThePortsOfATableInScanOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Port {
        const char* name;
        const char* description;
        bool device;
    };
    // In the order the scan must take them.
    const Port order[] = {{"ttyACM0", "Arduino Uno", true},
                          {"ttyUSB1", "CP2102 USB to UART", true},
                          {"ttyUSB9", "PL2303", true},
                          {"ttyUSB10", "FT232R USB UART", true},
                          {"ttyS0", "", false},
                          {"ttyS2", "", false},
                          {"ttyS10", "", false}};
    constexpr int kPorts = int(std::size(order));
    std::vector<std::unique_ptr<Pty>> ends;
    std::vector<PortEntry> table;
    for (const Port& p : order) {
        ends.push_back(std::make_unique<Pty>());
        ASSERT_TRUE(ends.back()->ok());
        const QString link = dir.filePath(QString::fromLatin1(p.name));
        ASSERT_TRUE(QFile::link(ends.back()->SlaveName(), link));
        table.push_back({link, QString::fromUtf8(p.description), p.device});
    }
    // As the system might list them.
    const int scrambled[] = {6, 1, 5, 0, 3, 4, 2};
    std::vector<PortEntry> listed;
    for (int i : scrambled) listed.push_back(table[i]);

    for (int k = 0; k < kPorts; ++k) {
        SCOPED_TRACE(testing::Message() << order[k].name << " expected");
        messages.clear();
        SerialControl port(ScanLister([listed] { return listed; }));
        FrmNyr::Options o = Quiet();
        o.portTable = [listed] { return listed; };
        FrmNyr w(port, o);
        ASSERT_TRUE(w.Load());
        EXPECT_EQ(port.PortName().toStdString(), table[k].location.toStdString());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].toStdString(), QStringLiteral("ＣＯＭ%1を利用します。").arg(k + 1).toStdString());
        const QString shown = table[k].description.isEmpty()
                                  ? table[k].location
                                  : table[k].location + QStringLiteral(" (") + table[k].description + QLatin1Char(')');
        EXPECT_EQ(w.Status->PortText().toStdString(), shown.toStdString());
        EXPECT_EQ(ends[k]->ReadAtLeast(kStartUp.size(), 5s), kStartUp);
        // Gone: the next scan opens the next port.
        ASSERT_TRUE(QFile::remove(table[k].location));
    }
}

TEST_F(RealPort, NoPortAtAllEndsWithTheMessage) {
    SerialControl port([] { return QStringList{QStringLiteral("/nonexistent/ttyKX0")}; });
    FrmNyr w(port, Quiet());
    EXPECT_FALSE(w.Load());
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("利用可能なＣＯＭポートがありません")});
    EXPECT_FALSE(port.PortOpen());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(RealPort, DeviceGoneNeitherCrashesNorBlocks) {
    SerialControl port(NamedPortLister(pty.SlaveName()));
    FrmNyr w(port, Quiet());
    ASSERT_TRUE(w.Load());
    pty.ReadAtLeast(kStartUp.size(), 5s);
    pty.CloseMaster();
    // Keep using the panel while the line is dead.
    for (int k = 0; k < 20; ++k) {
        w.CmdRst->click();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(WaitFor([&] { return !port.PortOpen(); }, 5s)) << "the gone device's port stays open";
    w.CmdRst->click();  // on a closed port: dropped, silently
    EXPECT_EQ(port.InBufferCount(), 0);
}

TEST_F(RealPort, StalledLineDropsWholePacketsOnly) {
    SerialControl port(NamedPortLister(pty.SlaveName()));
    ASSERT_TRUE(OpenComPort(port, 1));
    // Nobody reads the device end: the line's buffers fill, and then our
    // queue; what does get through must still be whole packets, in order.
    // Far more than a pseudo-terminal's own buffers hold.
    constexpr int kPackets = 50000;
    for (int k = 0; k < kPackets; ++k) {
        SendCmd(port, 30, k & 255);
        if (k % 500 == 0) QCoreApplication::processEvents();
    }
    const QByteArray got = pty.ReadAtLeast(1 << 30, 1500ms);
    ASSERT_FALSE(got.isEmpty());
    ASSERT_EQ(got.size() % 4, 0);
    EXPECT_LT(got.size(), kPackets * 4) << "nothing was dropped: the queue has no bound";
    int last = -1;
    for (qsizetype i = 0; i < got.size(); i += 4) {
        ASSERT_EQ(got[i], char(30)) << i;
        ASSERT_EQ(got[i + 2], char(0)) << i;
        ASSERT_EQ(static_cast<unsigned char>(got[i + 3]), 255) << i;
        const int v = static_cast<unsigned char>(got[i + 1]);
        if (i < 4000) {
            ASSERT_EQ(v, (last + 1) & 255) << "the first packets arrive in order";
        }
        last = v;
    }
}

// The line under an open port fails: the port layer closes the port and says
// why, so that the link can be brought back. A hang-up (the device end
// closed), and a name that now means another device (a link moved to a new
// terminal while the old one stays silent).
TEST_F(RealPort, AFailedLineClosesThePortAndSaysWhy) {
    {
        SerialControl port(NamedPortLister(pty.SlaveName()));
        ASSERT_TRUE(OpenComPort(port, 1));
        port.CheckLine();
        EXPECT_TRUE(port.PortOpen()) << "a healthy line was closed";
        pty.CloseMaster();
        port.CheckLine();  // no event loop needed
        EXPECT_FALSE(port.PortOpen());
        EXPECT_EQ(port.LastFailure().kind, CommPort::Fault::Gone);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    const QString link = dir.filePath(QStringLiteral("port"));
    ASSERT_TRUE(QFile::link(a.SlaveName(), link));
    SerialControl port(NamedPortLister(link));
    ASSERT_TRUE(OpenComPort(port, 1));
    port.CheckLine();
    ASSERT_TRUE(port.PortOpen());
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(b.SlaveName(), link));
    port.CheckLine();
    EXPECT_FALSE(port.PortOpen()) << "the name now means another terminal";
    EXPECT_EQ(port.LastFailure().kind, CommPort::Fault::Gone);
    // Opened again by its name: the new terminal.
    ASSERT_TRUE(OpenComPort(port, 1));
    SendCmd(port, 20, 1);
    EXPECT_EQ(b.ReadAtLeast(4, 2s), *CmdPacket(20, 1));
    EXPECT_TRUE(a.ReadAtLeast(1, 100ms).isEmpty());
}

// A terminal that is some session's controlling terminal (a shell's) is
// never opened, so nothing is set on it or written to it; a free one opens.
TEST_F(RealPort, ASessionsTerminalIsNeverOpened) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const QByteArray slave = QFile::encodeName(pty.SlaveName());
    const pid_t shell = fork();
    if (shell == 0) {
        // A new session whose controlling terminal is the slave, as a
        // terminal window gives its shell.
        setsid();
        const int fd = ::open(slave.constData(), O_RDWR);
        (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');
    termios before{};
    const int probe = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    tcgetattr(probe, &before);

    SerialControl port(NamedPortLister(pty.SlaveName()));
    EXPECT_FALSE(OpenComPort(port, 1)) << "opened a session's terminal";
    EXPECT_EQ(port.LastFailure().kind, CommPort::Fault::Refused);
    FrmNyr w(port, Quiet());
    EXPECT_FALSE(w.Load()) << "the scan opened a session's terminal";
    EXPECT_TRUE(pty.ReadAtLeast(1, 200ms).isEmpty()) << "written into the session's terminal";
    termios after{};
    tcgetattr(probe, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's settings were changed";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ::close(probe);
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);

    Pty free;
    ASSERT_TRUE(free.ok());
    SerialControl other(NamedPortLister(free.SlaveName()));
    EXPECT_TRUE(OpenComPort(other, 1)) << "a terminal of no session";
}

}  // namespace
