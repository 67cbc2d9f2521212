// The serial control's look at the system under a port: whether a terminal
// belongs to a session, whether an open line has hung up, whether a name
// still means the device that is open. These are the viewer's only calls
// into the operating system's terminal layer; where a system has no such
// call the answer is the harmless one (no, healthy, still the same).
#pragma once

#include <QString>
#include <QtGlobal>

namespace linecheck {

// What a path names, as far as opening it as a serial port goes: looked at
// before the port layer opens it, so that a refusal can say why in plain
// words.
enum class PathKind {
    Unknown,      // nothing to say: the port's own open decides
    Missing,      // no such file (or a link that points nowhere)
    Folder,       // a directory
    RegularFile,  // a plain file
    NotTerminal,  // a device or special file that is no terminal (/dev/null)
    Terminal,     // a terminal device: a serial port, a pseudo-terminal
};
struct PathLook {
    PathKind kind = PathKind::Unknown;
    bool session = false;  // a terminal that is some session's controlling terminal
    bool denied = false;   // the user may not open it for reading and writing
};
// Looks at `path` (following links) without taking it: a terminal is opened
// without becoming ours and without waiting for a carrier, and closed again.
PathLook LookAt(const QString& path);

// Whether `path` is some session's controlling terminal: a shell's terminal,
// which a stale link to a terminal that has since been given to someone else
// would lead to. Such a terminal must not be opened, let alone written to.
bool IsSessionTerminal(const QString& path);

// Whether the line open on `handle` has hung up or failed.
bool HungUp(qintptr handle);

// Whether `path` still names the device open on `handle` (false when the
// device file is gone or has been given to another device).
bool StillNames(const QString& path, qintptr handle);

// Whether `path` itself (not a link to it) names a pseudo-terminal's
// device end. Such a terminal does not come back once it has ended: the next
// terminal the system opens may get its name.
bool IsPseudoTerminalName(const QString& path);

// Whether the user lacks the right to open `path` for reading and writing
// (as opposed to the port being in use).
bool AccessDenied(const QString& path);

}  // namespace linecheck
