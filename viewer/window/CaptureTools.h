// What the viewer keeps of what it saw, wired around the window: every frame
// goes into the store with the settings it was made under; Single and
// Run/Stop over the Hold box; a history to step back through, and a span of
// it the user marks; statistics of the readings; Clear; recordings saved
// (all frames or the span) and opened, sigrok sessions (the frame shown or
// the span) and the measurement log. The numbers and files come from measure/ (CaptureStore,
// Statistics, RecordingFile, SigrokExport, MeasurementLog); this class keeps
// the state of the uses, shows it and offers the choices in the picture's
// menu and on keys.
//
// Nothing here changes the window until the user uses one of these: the
// frames are drawn live as before, the status line's capture part and the
// strips of the history and the statistics appear only when asked for.
#pragma once

#include "FileDialogs.h"

#include "CaptureStore.h"
#include "MeasurementLog.h"
#include "ModDef.h"
#include "PanelState.h"
#include "RecordingFile.h"
#include "Statistics.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class KeyMap;
class Preferences;
class PictureMenu;
class QMenu;
class QScrollBar;
class QWidget;
class StatisticsStrip;
class TextLabel;

// What the tools use of the window.
struct CaptureHost {
    PictureMenu& menu;
    KeyMap& keys;
    const ModDef& live;                          // the window's state, which intake fills
    QWidget& dialogParent;                       // of the file dialogs and messages
    QString title;                               // of the dialogs and messages
    std::function<void(QWidget*)> addStrip;      // takes ownership
    std::function<void(bool)> setHold;           // ticks or clears the Hold box, as a click does
    std::function<void()> shownChanged;          // what is shown changed: the window draws it again
    std::function<void()> blank;                 // Clear: the picture without traces
    std::function<void(const QString&)> status;  // the status line's capture part; empty hides it
    std::function<QString()> portName;           // the port in use, for file names and the CSV
    std::function<bool(const QString& path, QString* error)> openRecording;  // the window leaves its port
    Preferences* prefs = nullptr;  // where the dialogs start; none: the usual folders
};

class CaptureTools : public QObject {
    Q_OBJECT
public:
    enum class SingleState { Off, Armed, Holding, Captured };
    // Releases and arms again at most this often when the held capture of
    // the trigger channel turns out not to be a triggered one.
    static constexpr int kSingleTries = 10;

    CaptureTools(CaptureHost host, QObject* parent);
    ~CaptureTools() override;

    // A frame intake took in (the window's last frame of its channel), with
    // the settings it was made under and its arrival in microseconds since
    // 1970. Returns whether the window is to draw it live: not while a past
    // frame is shown, nor a held resend after Clear.
    bool FrameArrived(const QByteArray& frame, const FrameSettings& settings, std::int64_t arrivalUs);
    // The panel's new snapshot: Hold unticked by the user ends Single.
    void PanelChanged(const PanelState& panel);

    // A past frame is shown (the history, or a recording).
    bool Past() const { return shown_.has_value(); }
    // What is shown while Past(): the frames of each channel at that point
    // of the history with the settings they were made under.
    const ModDef& ShownMod() const { return shownMod_; }
    const PanelState& ShownPanel() const { return shownPanel_; }
    int ShownIndex() const;  // -1 while live

    // The uses, as the keys and the menu run them.
    void Single();
    void RunStop();
    void Step(int frames);  // back (< 0) or forth; past the newest is live
    void Oldest();
    void Live();
    void ShowIndex(int i);
    // The span of the history the user marked ("[" and "]" at the frame
    // shown, the newest while live): its first and last frame as indices
    // into the store, while any of it is stored (a start the bound pushed out
    // is the oldest frame). Marking a start after the end, or an end before
    // the start, makes a span of that one frame.
    void MarkSpanStart();
    void MarkSpanEnd();
    void ClearSpan();
    std::optional<std::pair<int, int>> Span() const;
    void SetStatistics(bool on);
    bool StatisticsShown() const { return statsOn_; }
    void Clear();
    bool EmptyStore();  // asks first when it holds more than 100 frames
    bool SetCapacity(int frames);

    bool SaveRecording();
    bool OpenRecording();
    bool ExportSigrok();
    void ToggleLog();

    // A recording read elsewhere (the command line's --open): the store takes
    // its frames and shows the newest as a history without a port.
    void ShowRecording(const Recording& rec, const QString& name);
    bool RecordingShown() const { return !recording_.isEmpty(); }
    // The port is back: the recording's frames go.
    void LeaveRecording();

    SingleState SingleNow() const { return single_; }
    const CaptureStore& Store() const { return store_; }
    const Statistics& Stats() const { return stats_; }
    const MeasurementLog& Log() const { return log_; }
    StatisticsStrip* StatsStrip() const { return statsStrip_; }
    QScrollBar* HistoryBar() const { return bar_; }
    // The status line's capture part, as set last.
    const QString& StatusText() const { return statusText_; }

    // What the user is asked and told; empty: the toolkit's dialogs.
    // chooseOne: one of `choices` (its index), or -1 when the user cancels.
    std::function<int(const QString& question, const QStringList& choices)> chooseOne;
    ChooseSaveFile chooseSaveFile;
    std::function<QString(const QString& caption, const QString& filter)> chooseOpenFile;
    std::function<bool(const QString& question)> confirm;
    std::function<void(const QString& text)> showError;
    std::function<void(const QString& text)> showInfo;

private:
    void AddCaptureChoices(QMenu& menu);
    void AddFileChoices(QMenu& menu);
    void Show(std::optional<std::uint64_t> seq);
    void BuildShown();
    void Hold(bool on);
    void Say();
    void Used();
    void EnsureBar();
    void UpdateBar();
    void UpdateStats();
    std::vector<RecordedFrame> ShownFrames() const;
    std::vector<RecordedFrame> SpanFrames(bool withLeadIn) const;
    // With a span marked: the span (true), the other frames (false), or
    // nothing (the user cancelled).
    std::optional<bool> AskSpan(const QString& question, const QString& others);
    void SpanMark(bool start);
    void Fail(const QString& text);

    CaptureHost host_;
    CaptureStore store_;
    Statistics stats_;
    MeasurementLog log_;
    std::optional<std::uint64_t> shown_;  // the past frame shown, by arrival number
    ModDef shownMod_;
    PanelState shownPanel_;
    PanelState livePanel_;  // the window's last snapshot
    SingleState single_ = SingleState::Off;
    int tries_ = 0;
    bool settingHold_ = false;  // the Hold box is being set from here
    bool heldBefore_ = false;   // the Hold box at the last snapshot
    bool used_ = false;         // the user has used one of these: the status shows
    bool statsOn_ = false;
    bool cleared_ = false;
    QString singleNote_;  // why Single gave up
    QString recording_;   // the file shown, when a recording is
    QString statusText_;
    StatisticsStrip* statsStrip_ = nullptr;
    QWidget* barStrip_ = nullptr;
    QScrollBar* bar_ = nullptr;
    bool settingBar_ = false;
    TextLabel* spanLabel_ = nullptr;
    // The span's first and last frame, by arrival number.
    std::optional<std::uint64_t> spanFirst_, spanLast_;
};
