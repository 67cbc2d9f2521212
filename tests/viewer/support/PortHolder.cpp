// A second program beside a viewer test, for what one process cannot show
// of itself:
//
//   viewer_port_holder hold PATH   opens PATH as a serial port, as another
//                                  serial program would, says "held" (or
//                                  "failed: why"), and keeps it until its
//                                  standard input ends;
//   viewer_port_holder try PATH    tries PATH with the viewer's serial
//                                  control and prints what the viewer would
//                                  say: "opened", or why it was refused. Run
//                                  by root, it first becomes the unprivileged
//                                  user "nobody", as a user would be.
#include "SerialControl.h"
#include "SerialLink.h"

#include <QCoreApplication>
#include <QSerialPort>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s hold|try PATH\n", argv[0]);
        return 2;
    }
    const bool hold = std::strcmp(argv[1], "hold") == 0;
    if (!hold && std::strcmp(argv[1], "try") != 0) return 2;
    if (!hold && geteuid() == 0) {
        constexpr gid_t kNobodyGroup = 65534;
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobody) != 0) {
            std::printf("cannot become nobody\n");
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (hold) {
        QSerialPort port(path);
        if (!port.open(QIODevice::ReadWrite)) {
            std::printf("failed: %s\n", port.errorString().toLocal8Bit().constData());
            return 1;
        }
        std::printf("held\n");
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {}
        return 0;
    }
    SerialControl port(NamedPortLister(path));
    if (OpenComPortNamed(port, path))
        std::printf("opened\n");
    else
        std::printf("%s\n", CannotOpenText(path, port.LastFailure()).toLocal8Bit().constData());
    return 0;
}
