// Nyr: the KALDERIX viewer. Without arguments it opens the first serial port
// among port numbers 1..20; `Nyr NAME` or `Nyr --port NAME` opens that one
// port instead (a pseudo-terminal of kalderix-sim, or a device outside the
// list); `Nyr --open FILE` shows a recording instead, without a port.
// CommandLine.h says what else the command line takes.
#include "CommandLine.h"
#include "FrmNyr.h"
#include "PortScan.h"
#include "RecordingFile.h"
#include "SerialControl.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Read before QApplication: --help and --version answer without a
    // display, and a refused command line opens nothing.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const NyrCommandLine cmd = ParseNyrCommandLine(args);
    switch (cmd.action) {
        case NyrCommandLine::Action::Help: std::fputs(NyrHelpText().toLocal8Bit().constData(), stdout); return 0;
        case NyrCommandLine::Action::Version:
            std::fputs(NyrVersionText(QStringLiteral(KX_VERSION)).toLocal8Bit().constData(), stdout);
            return 0;
        case NyrCommandLine::Action::Refuse:
            std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", FrmNyr::kProgramName,
                         cmd.error.toLocal8Bit().constData(), FrmNyr::kProgramName);
            return 2;
        case NyrCommandLine::Action::Run: break;
    }

    // A recording is read before any window too: a file that is no
    // recording is said on stderr and ends the program.
    std::optional<Recording> rec;
    if (!cmd.open.isEmpty()) {
        QString error;
        rec = ReadRecording(cmd.open, &error);
        if (!rec) {
            std::fprintf(stderr, "%s: %s\n", FrmNyr::kProgramName, error.toLocal8Bit().constData());
            return 2;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(FrmNyr::kProgramName));
    QApplication::setApplicationVersion(QStringLiteral(KX_VERSION));

    if (rec) {
        SerialControl port(NamedPortLister(QString()));
        FrmNyr frm(port);
        frm.LoadRecording(*rec, cmd.open);
        frm.show();
        return app.exec();
    }

    const QString& named = cmd.port;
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
