// Cost of the control handlers against the time their packets take on the
// line at 57600 baud (40 bit times, about 0.69 ms, per packet): a whole Reset
// (12 packets when repeated), one drag step over the picture (one packet),
// and the same Reset through the real serial control on a pseudo-terminal.
// A ratio above 1 means the viewer produces the packets faster than the line
// can carry them, so the handlers never hold the line up.
//
// Usage: bench_viewer_controls [resets]
#include "FrmNyr.h"
#include "MemoryPort.h"
#include "SerialControl.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QPushButton>
#include <QScrollBar>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kPacketSeconds = 40.0 / 57600.0;

// Nothing arrives; every Output is counted.
class CountingPort : public MemoryPort {
public:
    long long bytes = 0, packets = 0;
    void SetOutput(const QByteArray& b) override {
        bytes += b.size();
        ++packets;
    }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int resets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    FrmNyr::Options quiet;
    quiet.showMessage = [](const QString&) {};
    // The window as at a first start, whatever the user's preferences hold.
    QTemporaryDir prefs;
    quiet.preferencesFile = prefs.filePath(QStringLiteral("Nyr.ini"));

    {
        CountingPort port;
        FrmNyr w(port, quiet);
        w.Load();
        port.packets = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < resets; ++k) w.CmdRst->click();
        const double s = Seconds(std::chrono::steady_clock::now() - t0);
        const double perPacket = s / double(port.packets);
        std::printf("reset: %d resets, %lld packets, %.2f us per packet; line/handler ratio %.1f\n", resets,
                    port.packets, perPacket * 1e6, kPacketSeconds / perPacket);

        // Drag steps: one unit of travel each, back and forth inside the range.
        port.packets = 0;
        const int steps = resets * 10;
        emit w.PicGrp->MouseDown(1, 0, 100.0f, 10.0f);
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < steps; ++k) {
            const float x = 100.0f + float((k / 200) % 2 == 0 ? k % 200 : 200 - k % 200);
            emit w.PicGrp->MouseMove(1, 0, x, 10.0f);
        }
        const double d = Seconds(std::chrono::steady_clock::now() - t1);
        const double perStep = d / double(std::max(1LL, port.packets));
        std::printf("drag: %d steps, %lld packets, %.2f us per packet; line/handler ratio %.1f\n", steps, port.packets,
                    perStep * 1e6, kPacketSeconds / perStep);
    }

    // Through QSerialPort: until the device end has read every byte.
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        std::printf("pty: not available\n");
        return 0;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const QString slave = QString::fromLocal8Bit(ptsname(fd));
    SerialControl port(NamedPortLister(slave));
    FrmNyr w(port, quiet);
    if (!w.Load()) {
        std::printf("pty: could not open %s\n", qPrintable(slave));
        return 0;
    }
    auto drain = [&](long long want) {
        long long got = 0;
        char buf[4096];
        while (got < want) {
            QCoreApplication::processEvents();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) > 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) got += n;
            }
        }
    };
    drain(17 * 4);
    const int ptyResets = std::min(resets, 500);
    const auto t2 = std::chrono::steady_clock::now();
    for (int k = 0; k < ptyResets; ++k) {
        w.CmdRst->click();
        drain(12 * 4);
    }
    const double p = Seconds(std::chrono::steady_clock::now() - t2);
    const double perPacket = p / (12.0 * ptyResets);
    std::printf("pty: %d resets read back, %.2f us per packet; line/viewer ratio %.1f\n", ptyResets, perPacket * 1e6,
                kPacketSeconds / perPacket);
    close(fd);
    return 0;
}
