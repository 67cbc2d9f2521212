// The file dialogs and the failure message that the window's tools share. A
// save starts in the folder last saved into for that kind of file (kept in
// the preferences), else the user's pictures folder (PNG) or documents
// folder, else home; a name typed without an extension gets the kind's.
#pragma once

#include <QString>

#include <functional>

class Preferences;
class QWidget;

// A tool's stand-in for the save dialog (tests): given the caption, the
// filter and the suggested path (start folder and name), the path chosen, or
// empty when cancelled.
using ChooseSaveFile = std::function<QString(const QString& caption, const QString& filter, const QString& suggested)>;

// `path` with ".suffix" added when its name has no extension ("trace" and
// "trace." both become "trace.csv"); a name with one keeps it.
QString WithSuffix(const QString& path, const QString& suffix);

// Where a dialog for files of `kind` ("csv", "png", "kxrec", "sr") starts.
QString StartFolder(const Preferences* prefs, const QString& kind);

// Asks where to save a file of `kind` under the suggested `name`: through
// `chooser` when one is set, else the toolkit's save dialog over `parent`.
// Empty when cancelled.
QString AskSaveFile(QWidget& parent, const Preferences* prefs, const QString& kind, const QString& caption,
                    const QString& filter, const QString& name, const ChooseSaveFile& chooser);

// After a save that worked: its folder is where the next dialog of `kind`
// starts.
void RememberFolder(Preferences* prefs, const QString& kind, const QString& path);

// Tells the user what failed: through `hook` when one is set (tests), else a
// warning box titled `title` over `parent`, its text shown as it is.
void ShowFailure(QWidget& parent, const QString& title, const QString& text,
                 const std::function<void(const QString&)>& hook);
