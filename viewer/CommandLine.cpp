#include "CommandLine.h"

namespace {

// How one of Qt's own options takes its value.
enum class QtForm {
    Flag,      // -reverse
    Word,      // -platform offscreen
    WordOrEq,  // -style fusion, -style=fusion
    EqOnly,    // -qmljsdebugger=port:1234
};

struct QtOption {
    const char* name;
    QtForm form;
};

// The options that QGuiApplication and QApplication take out of the command
// line themselves (also written with two dashes); X11's -display and
// -geometry go to the xcb platform.
constexpr QtOption kQtOptions[] = {
    {"platform", QtForm::Word},        {"platformpluginpath", QtForm::Word},
    {"platformtheme", QtForm::Word},   {"plugin", QtForm::Word},
    {"qwindowgeometry", QtForm::Word}, {"qwindowicon", QtForm::Word},
    {"qwindowtitle", QtForm::Word},    {"session", QtForm::Word},
    {"display", QtForm::Word},         {"geometry", QtForm::Word},
    {"style", QtForm::WordOrEq},       {"stylesheet", QtForm::WordOrEq},
    {"qmljsdebugger", QtForm::EqOnly}, {"reverse", QtForm::Flag},
    {"widgetcount", QtForm::Flag},     {"nograb", QtForm::Flag},
    {"dograb", QtForm::Flag},          {"sync", QtForm::Flag},
};

const QtOption* FindQtOption(const QString& name) {
    for (const QtOption& o : kQtOptions)
        if (name == QLatin1String(o.name)) return &o;
    return nullptr;
}

// A word that is itself an option cannot be the value of the one before:
// "--port --help" lacks the port. A path that starts with a dash can be
// given as ./-name.
bool LooksLikeOption(const QString& word) { return word.size() > 1 && word.startsWith(QLatin1Char('-')); }

QString Quoted(const QString& s) { return QLatin1Char('\'') + s + QLatin1Char('\''); }

}  // namespace

NyrCommandLine ParseNyrCommandLine(const QStringList& args) {
    NyrCommandLine r;
    auto refuse = [&r](const QString& why) {
        r.action = NyrCommandLine::Action::Refuse;
        r.error = why;
        r.port.clear();
        return r;
    };
    bool havePort = false;
    auto takePort = [&](const QString& name, const QString& from) -> bool {
        if (name.isEmpty()) {
            refuse(from + QStringLiteral(": the port name is empty"));
            return false;
        }
        if (name == QLatin1String("-")) {
            refuse(from + QStringLiteral(": '-' is not a port name"));
            return false;
        }
        if (havePort) {
            refuse(QStringLiteral("more than one port: ") + Quoted(r.port) + QStringLiteral(" and ") + Quoted(name));
            return false;
        }
        havePort = true;
        r.port = name;
        return true;
    };

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.isEmpty()) return refuse(QStringLiteral("an empty argument (the port name is empty)"));
        if (a == QLatin1String("-h") || a == QLatin1String("--help") || a == QLatin1String("-?")) {
            r.action = NyrCommandLine::Action::Help;
            r.port.clear();
            return r;
        }
        if (a == QLatin1String("-v") || a == QLatin1String("--version")) {
            r.action = NyrCommandLine::Action::Version;
            r.port.clear();
            return r;
        }
        if (!LooksLikeOption(a)) {
            if (!takePort(a, QStringLiteral("PORT"))) return r;
            continue;
        }

        // An option: one or two dashes, and a value after '=' or in the next word.
        QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool twoDashes = a.startsWith(QLatin1String("--"));
        QString inlineValue;
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        const bool hasInline = eq >= 0;
        if (hasInline) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        auto nextValue = [&](QString& out) -> bool {
            if (i + 1 >= args.size() || LooksLikeOption(args[i + 1])) {
                refuse(QStringLiteral("option ") + a + QStringLiteral(" needs a value"));
                return false;
            }
            out = args[++i];
            return true;
        };

        if (twoDashes && name == QLatin1String("open")) {
            QString value = inlineValue;
            if (!hasInline && !nextValue(value)) return r;
            if (value.isEmpty()) return refuse(QStringLiteral("--open: the file name is empty"));
            if (!r.open.isEmpty())
                return refuse(QStringLiteral("more than one recording: ") + Quoted(r.open) + QStringLiteral(" and ") +
                              Quoted(value));
            r.open = value;
            continue;
        }
        if (twoDashes && name == QLatin1String("port")) {
            QString value = inlineValue;
            if (!hasInline && !nextValue(value)) return r;
            if (!takePort(value, QStringLiteral("--port"))) return r;
            continue;
        }
        const QString shown = a.left(hasInline ? a.indexOf(QLatin1Char('=')) : a.size());
        const QtOption* qt = FindQtOption(name);
        if (!qt) return refuse(QStringLiteral("unknown option ") + Quoted(shown));
        switch (qt->form) {
            case QtForm::Flag:
                if (hasInline) return refuse(QStringLiteral("option ") + shown + QStringLiteral(" takes no value"));
                break;
            case QtForm::Word: {
                if (hasInline)
                    return refuse(QStringLiteral("option ") + shown +
                                  QStringLiteral(" takes its value as the next word"));
                QString value;
                if (!nextValue(value)) return r;
                if (value.isEmpty())
                    return refuse(QStringLiteral("option ") + shown + QStringLiteral(" needs a value"));
                break;
            }
            case QtForm::WordOrEq: {
                QString value = inlineValue;
                if (!hasInline && !nextValue(value)) return r;
                if (value.isEmpty())
                    return refuse(QStringLiteral("option ") + shown + QStringLiteral(" needs a value"));
                break;
            }
            case QtForm::EqOnly:
                if (!hasInline || inlineValue.isEmpty())
                    return refuse(QStringLiteral("option ") + shown + QStringLiteral(" needs its value after '='"));
                break;
        }
    }
    // A recording has no device: a port beside it is a mistake.
    if (!r.open.isEmpty() && havePort)
        return refuse(QStringLiteral("--open shows a recording, which has no device: give no port with it (") +
                      Quoted(r.port) + QLatin1Char(')'));
    return r;
}

QString NyrHelpText() {
    return QStringLiteral(
        "Usage: Nyr [options] [PORT]\n"
        "The viewer of the KALDERIX three-channel oscilloscope: its traces, its controls\n"
        "and the measurements, over one serial line (57600 baud, 8N1).\n"
        "\n"
        "Without a port, Nyr opens the first serial port that opens among port numbers\n"
        "1 to 20 (COM1 to COM20 on Windows; elsewhere the system's serial ports, those\n"
        "with a USB adapter behind them first).\n"
        "\n"
        "Arguments:\n"
        "  PORT               the serial port to open instead, as --port\n"
        "\n"
        "Options:\n"
        "  --port NAME        open this serial port instead of scanning 1..20: a device\n"
        "                     such as /dev/ttyUSB0, the terminal kalderix-sim prints,\n"
        "                     or the symbolic link it makes with --link\n"
        "  --open FILE        show a recording (saved with Ctrl+Shift+S) instead of a\n"
        "                     device; no port goes with it\n"
        "  -h, --help         show this text and end\n"
        "  -v, --version      show the version and end\n"
        "\n"
        "Qt's own options are taken as well: -platform NAME, -style NAME, -stylesheet FILE,\n"
        "-reverse, -display DISPLAY, -geometry GEOMETRY and the others of QApplication.\n"
        "An unknown option, an empty argument, a second port, a port beside --open or an\n"
        "option without its value ends the program with status 2, as does a file given\n"
        "to --open that is no recording.\n");
}

QString NyrVersionText(const QString& version) { return QStringLiteral("Nyr ") + version + QLatin1Char('\n'); }
