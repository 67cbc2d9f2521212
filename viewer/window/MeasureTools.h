// The viewer as a measuring instrument, wired around the window: the
// measurements strip, the probe factors, the trigger-level line and the
// cursors over the picture, and the export of traces and picture. The
// numbers come from Readout, Calibration and CsvExport; this class only
// gathers the window's settings, shows the results and offers the choices in
// the picture's menu and on keys.
#pragma once

#include "Readout.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class FrmNyr;
class MeasureStrip;
class QMenu;

class MeasureTools : public QObject {
    Q_OBJECT
public:
    // Adds the strip under the window's client area, the menu sections and
    // the keys, and the overlay painter of the picture.
    explicit MeasureTools(FrmNyr& window);

    // The window's settings the readings depend on, as they stand now.
    ScopeSettings Settings() const;
    // Recomputes the strip from the channels' last frames; the window runs it
    // after every redraw of the picture.
    void Update();

    // Left-button presses and moves over the picture (user units): with Shift
    // held and the cursors shown they place and drag the nearest cursor and
    // return true; otherwise they return false and the picture pans as usual.
    bool CursorPress(int button, int shift, float x, float y);
    bool CursorMove(int button, int shift, float x, float y);

    // Switches, as the menu and the keys set them.
    void SetStripShown(bool on);
    void SetTriggerLine(bool on);
    void SetCursors(bool on);
    bool StripShown() const { return stripShown_; }
    bool TriggerLine() const { return triggerLine_; }
    bool Cursors() const { return cursorsOn_; }
    const CursorSet& CursorPlaces() const { return cursors_; }

    // Probe factor of channel 0..2; a factor out of range is refused.
    bool SetProbe(int chn, double factor);
    double Probe(int chn) const;

    // Export of what is shown. Each asks for a file name (none: nothing
    // happens) and reports a failure in a message; true when saved.
    bool SaveCsv();
    bool SavePng();
    void CopyPicture();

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
    QString AskFile(const QString& caption, const QString& filter, const QString& suggested);
    void Fail(const QString& text);

    FrmNyr& w_;
    MeasureStrip* strip_ = nullptr;
    std::array<double, 3> probe_{{1.0, 1.0, 1.0}};
    bool stripShown_ = true;
    bool triggerLine_ = false;
    bool cursorsOn_ = false;
    CursorSet cursors_;
    std::optional<CursorLine> dragging_;
};
