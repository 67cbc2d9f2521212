// The viewer as a measuring instrument, wired around the window: the
// measurements strip, the probe factors, the trigger-level line and the
// cursors over the picture, and the export of traces and picture. The
// numbers come from Readout, Calibration and CsvExport; this class only
// takes the panel's snapshot that the window hands it, shows the results and
// offers the choices in the picture's menu and on keys.
#pragma once

#include "ModDef.h"
#include "PanelState.h"
#include "Readout.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class KeyMap;
class MeasureStrip;
class PictureBox;
class PictureMenu;
class Preferences;
class QMenu;
class QWidget;

// What the tools use of the window: the picture with its menu and keys, the
// frames, a place for the strip and the window's own parts of the snapshot.
struct MeasureHost {
    PictureBox& picture;
    PictureMenu& menu;
    KeyMap& keys;
    std::function<const ModDef&()> mod;                    // the frames shown (live, or a past moment's)
    QWidget& dialogParent;                                 // of the file and number dialogs
    QString title;                                         // of the dialogs and messages
    std::function<void(QWidget*)> addStrip;                // takes ownership
    std::function<QString()> portName;                     // as the CSV names it
    std::function<void(int chn, double factor)> setProbe;  // a checked factor into the snapshot
    std::function<void(int level)> setTriggerLevel;        // moves the Trigger level bar (0..255)
    Preferences* prefs = nullptr;                          // kept between runs; none: nothing kept
};

class MeasureTools : public QObject {
    Q_OBJECT
public:
    // Adds the strip under the window's client area, the menu sections and
    // the keys, and the overlay painter of the picture; shows what the
    // preferences say (strip, overlays, probe factors, the kind of PNG).
    MeasureTools(MeasureHost host, QObject* parent);

    // Takes the preferences again (after they were forgotten: the defaults).
    void ApplyPreferences();
    // The window's view size: the strip's text grows with it.
    void SetViewScale(double scale);

    // The panel as it stands now; the window hands it over after every change
    // of a control or a probe factor.
    void SetPanel(const PanelState& panel);
    const PanelState& Panel() const { return panel_; }
    // Recomputes the strip from the channels' last frames; the window runs it
    // after every redraw of the picture.
    void Update();

    // Left-button presses and moves over the picture (user units): with Shift
    // held and the cursors shown they place and drag the nearest cursor;
    // without Shift, a press on the shown trigger level line drags it, the
    // Trigger level bar following (so the device gets what the bar sends).
    // Those return true; otherwise they return false and the picture pans as
    // usual.
    bool ToolPress(int button, int shift, float x, float y);
    bool ToolMove(int button, int shift, float x, float y);

    // Switches, as the menu and the keys set them.
    void SetStripShown(bool on);
    void SetTriggerLine(bool on);
    void SetCursors(bool on);
    bool StripShown() const { return stripShown_; }
    bool TriggerLine() const { return triggerLine_; }
    bool Cursors() const { return cursorsOn_; }
    const CursorSet& CursorPlaces() const { return cursors_; }

    // Probe factor of channel 0..2; a factor out of range is refused. The
    // factor goes to the window, which hands it back in the next snapshot.
    bool SetProbe(int chn, double factor);
    double Probe(int chn) const;

    // Export of what is shown. Each asks for a file name (none: nothing
    // happens) and reports a failure in a message; true when saved. The
    // file dialog starts in the folder last saved into for that kind of
    // file, else the user's documents (CSV) or pictures (PNG) folder; a
    // name without an extension gets ".csv" or ".png".
    bool SaveCsv();
    bool SavePng();
    void CopyPicture();
    // Whether a saved PNG carries the legend under the picture (the default)
    // or is the picture only.
    void SetPngLegend(bool on);
    bool PngLegend() const { return pngLegend_; }

    // What the user is asked and told: a file name to save under (empty
    // when cancelled), a factor typed in (none when cancelled) and a failure.
    // Empty: the toolkit's dialogs and a message box.
    std::function<QString(const QString& caption, const QString& filter, const QString& suggested)> chooseSaveFile;
    std::function<std::optional<double>(const QString& caption, double current)> askProbe;
    std::function<void(const QString& text)> showError;

    MeasureStrip* Strip() const { return strip_; }

private:
    void AddChannelChoices(QMenu& menu);
    void AddViewChoices(QMenu& menu);
    void AddExportChoices(QMenu& menu);
    void RepaintOverlay();
    // The path to save under (empty: cancelled), its extension added when
    // the name has none; `kind` names the folder kept ("csv", "png").
    QString AskFile(const QString& kind, const QString& caption, const QString& filter, const QString& name);
    void Saved(const QString& kind, const QString& path);
    void Fail(const QString& text);

    const ModDef& Mod() const { return host_.mod(); }

    MeasureHost host_;
    PanelState panel_;
    MeasureStrip* strip_ = nullptr;
    bool stripShown_ = true;
    bool triggerLine_ = false;
    bool cursorsOn_ = false;
    bool pngLegend_ = true;
    CursorSet cursors_;
    std::optional<CursorLine> dragging_;
    bool draggingLevel_ = false;
    bool NearTriggerLine(float y) const;
};
