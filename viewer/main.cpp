// Nyr: the KALDERIX viewer. Without arguments it opens the first serial port
// among port numbers 1..20; `Nyr --port NAME` opens that one port instead (a
// pseudo-terminal of kalderix-sim, or a device outside the list).
#include "FrmNyr.h"
#include "PortScan.h"
#include "SerialControl.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(FrmNyr::kProgramName));

    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("KALDERIX viewer"));
    args.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Open this serial port instead of scanning 1..20."),
                                        QStringLiteral("NAME"));
    args.addOption(portOption);
    args.process(app);

    const QString named = args.value(portOption);
    SerialControl port(named.isEmpty() ? PlatformPortLister() : NamedPortLister(named));
    FrmNyr::Options options;
    options.portName = named;
    FrmNyr frm(port, options);
    // No port: the message has been shown; end without showing the window,
    // with exit status 1.
    if (!frm.Load()) return 1;
    frm.show();
    return app.exec();
}
