// Nyr's command line, read before any window exists: --help and --version
// must answer without a display, and a mistyped argument must not end in the
// scan of ports 1..20 as if nothing had been given.
//
//   Nyr [PORT]   Nyr --port PORT   Nyr --port=PORT   Nyr --open FILE
//
// Qt's own options (-platform NAME, -style NAME, -reverse, ...) are let
// through for QApplication, which takes them out of the arguments itself.
// Everything else that is not ours is refused: an unknown option, an empty
// argument, a second port, an option without its value.
#pragma once

#include <QString>
#include <QStringList>

struct NyrCommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    // Run: the port named on the command line; empty: the scan of 1..20.
    QString port;
    // Run: a recording to show instead of a device (no port goes with it).
    QString open;
    // Refuse: one line that says what is wrong.
    QString error;
};

// Reads the arguments after the program's name, left to right: the first of
// --help, --version or a mistake decides.
NyrCommandLine ParseNyrCommandLine(const QStringList& args);

// What --help prints, ending in a newline.
QString NyrHelpText();
// What --version prints, ending in a newline.
QString NyrVersionText(const QString& version);
