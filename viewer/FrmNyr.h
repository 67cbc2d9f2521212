// The viewer's one window: the picture, the horizontal position bar and the
// control panel, their handlers, the start-up routine and Reset.
//
// Handlers are bound to the controls' value signals with direct connections,
// so a value set from code runs its handler at once, to its end, and only when
// the value really changes. Reset and the Magnify handler rely on that.
// A scroll bar runs its handler once for each value it takes (a dragged thumb
// once per position it passes, never twice) and once more when a drag that
// moved it ends, as the bar's Change at the end of a drag.
#pragma once

#include "CommPort.h"
#include "FrameIntake.h"
#include "LinkSupervisor.h"
#include "ModDef.h"
#include "PanelState.h"
#include "PictureBox.h"
#include "PortScan.h"
#include "RecordingFile.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AnalysisTools;
class CaptureTools;
class KeyMap;
class MeasureTools;
struct AutosetPanel;
class PictureMenu;
class Preferences;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProxyStyle;
class QTimer;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QVBoxLayout;
class StatusLine;

class FrmNyr : public QWidget {
    Q_OBJECT
public:
    // The program's name, the title of its message boxes.
    static constexpr char kProgramName[] = "Nyr";
    static constexpr char kCaption[] = "1Msps 3ch Oscilloscope KALDERIX";

    struct Options {
        // Shows a modal message with an OK button and waits until it is
        // closed. Empty: a QMessageBox titled with the program's name, with
        // the causes said under the text (see reportCause).
        std::function<void(const QString&)> showMessage;
        // Says why a port was refused (one line, in English): at start-up,
        // and for a port chosen in the picture's menu. Empty: the line goes
        // to the standard error, after the program's name.
        std::function<void(const QString&)> reportCause;
        // A port chosen by name: the start-up message names it in place of
        // the port number.
        QString portName;
        // The ports the picture's menu offers. Empty: the system's.
        PortTable portTable;
        // Milliseconds for the link's supervision. Empty: a steady clock.
        LinkSupervisor::Clock clock;
        // The file the viewer's preferences are kept in. Empty: the user's
        // configuration folder (Preferences.h).
        QString preferencesFile;
    };

    explicit FrmNyr(CommPort& port, Options options = {}, QWidget* parent = nullptr);
    ~FrmNyr() override;

    // The start-up routine, run once before the window is shown: opens the
    // first port among 1..20, says which one, selects the first Range and
    // Magnify entries and runs Reset. Returns false when no port opened; the
    // message has then been shown and the program is to end without showing
    // the window. A port named in the options that does not open is the
    // exception: the message says so and why, and the window opens all the
    // same with the link lost, the port tried again until it opens.
    bool Load();

    // Tries the port with the system name `name` (a device, a pseudo-terminal,
    // a link to one) in place of the one in use, as the picture's menu does;
    // a refusal keeps the port in use and says why. Returns whether it opened.
    bool ChoosePort(const QString& name);

    ModDef& Mod() { return m_; }
    const ModDef& Mod() const { return m_; }

    // Twips (1/1440 inch) to pixels at the screen's logical DPI and the view
    // size.
    int Tw(int twips) const;

    // The view size, in percent of the specified size (100, 150, 200, 300),
    // or 0 for "fit to the window": the picture and the panel scale
    // together, the specified layout at that scale, the picture drawn at the
    // new resolution. At a fixed size the window takes it (and the controls
    // keep their places when the user resizes it); fitted, the scale
    // follows the window's size. Kept with the preferences.
    void SetViewSize(int percent);
    int ViewSize() const { return viewPercent_; }
    // The scale in use: the view size's, or the fitted one.
    double Zoom() const { return zoom_; }

    // The controls, by their names on the panel.
    PictureBox* PicGrp = nullptr;
    QScrollBar* HScrDspTop = nullptr;
    std::array<QLabel*, 4> Label3{};  // members 0, 2 and 3
    QWidget* Picture2 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label4 = nullptr;
    QWidget* Picture1 = nullptr;
    std::array<QCheckBox*, 3> ChkCh{};
    std::array<QRadioButton*, 3> OptTrg{};
    QButtonGroup* OptTrgGroup = nullptr;
    std::array<QScrollBar*, 3> HScrOff{};
    QGroupBox* Trigger = nullptr;
    QCheckBox* ChkTrgPol = nullptr;
    QScrollBar* VScrTrgLev = nullptr;
    QLabel* Image1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* CmbSwp = nullptr;
    QCheckBox* ChkHold = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* CmbEnsmall = nullptr;
    QScrollBar* VScrPos = nullptr;
    QPushButton* CmdRst = nullptr;

    // Around the specified window: the window grows below its client area
    // (the controls keep their places) by the strips others add and, last,
    // the status line. The picture's right-click menu and the window's keys
    // are built through PicMenu and Keys.
    QWidget* Below = nullptr;  // strips, then the status line
    StatusLine* Status = nullptr;
    PictureMenu* PicMenu = nullptr;
    KeyMap* Keys = nullptr;
    // The measurements strip, probe factors, overlays and export.
    MeasureTools* Measure = nullptr;
    // The store of frames and its uses: Single, Run/Stop, the history,
    // statistics, Clear, recordings, sigrok sessions, the measurement log.
    CaptureTools* Capture = nullptr;

    // Opens a recording in place of the device (the port is let go): false,
    // with the reason in *error, when the file is no recording.
    bool OpenRecording(const QString& path, QString* error);
    void ShowRecording(const Recording& rec, const QString& path);
    // The start-up routine for `Nyr --open`: no port is tried, the panel is
    // reset and the recording shown.
    void LoadRecording(const Recording& rec, const QString& path);
    // The frames the picture, the strip, the cursors and the CSV show: the
    // live ones, or those of the past moment shown.
    const ModDef& ShownMod() const;
    // The spectrum pane, persistence and autoset.
    AnalysisTools* Analysis = nullptr;
    // While a recording is shown the panel shows the settings of the frame
    // shown, greyed: it sends nothing and no port is open. Choosing a port
    // puts the controls back as they were and the device gets them.
    bool PanelReadOnly() const { return liveControls_.has_value(); }

    // The port the frames come from, as the user knows it: the name given
    // on the command line, or "COMn".
    QString PortName() const;

    // The specified client area, in pixels: the controls' place.
    QRect ClientArea() const;
    // Adds a strip between the client area and the status line (below the
    // ones added before); the window grows by its height. The window takes
    // ownership.
    void AddStrip(QWidget* strip);

    // The link's supervision, which sends a device that returned the panel's
    // settings (every setting the device holds, as the controls show it).
    LinkSupervisor& Link() { return *link_; }
    // The panel's snapshot, read from the controls after each change of one
    // and handed to the parts that need it.
    const PanelState& Panel() const { return panel_; }
    // A probe factor (checked by the caller) into the snapshot.
    void SetProbe(int chn, double factor);
    // The status line's parts, from the link and the port table.
    void UpdateStatus();

    // The viewer's preferences, kept between runs.
    Preferences& Prefs() { return *prefs_; }
    // Forgets them: the window at its specified size, the strips and
    // overlays as at a first start, probes x1, no folders kept. The device's
    // settings stay as they are.
    void ForgetPreferences();

    // x of the mouse at the left-button press or the last drag step.
    float LastX = 0.0f;

    // Reset: device and window back to their start state.
    void Reset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    // The panel's font: the widest that lets every caption fit its place.
    void ChoosePanelFont();
    std::vector<QWidget*> CaptionedControls() const;
    QStringList Captions(const QWidget* w) const;
    int CaptionRoom(const QWidget* w) const;
    void BuildSurroundings();
    void FitBelow();
    void AddPortMenu(QMenu& menu);
    void AddReferenceMenu(QMenu& menu);
    void WatchPort(const QString& name, const CommPort::Failure& why = {});
    // A control's place in twips, kept so that a new view size places it
    // again.
    struct Placed {
        QWidget* w;
        int left, top, width, height;
    };
    void Place(QWidget* w, int left, int top, int width, int height);
    void PlaceAgain(const Placed& p);
    // Everything at the scale `zoom`: places, fonts, the style's sizes, the
    // picture's resolution.
    void ApplyZoom(double zoom);
    // The scale that fits the client area and what lies below it into the
    // window's size now.
    double FittedZoom() const;
    void StepViewSize(int direction);
    void AddViewMenu(QMenu& menu);
    // `detail` goes under the text, never into it: the text is the window's
    // own, word for word.
    void ShowMessage(const QString& text, const QString& detail = {});
    void ReportCause(const QString& line);
    void AskOtherPort();

    // The values the panel's controls show, as they are set.
    struct Controls {
        int sweepIndex = -1, ensmallIndex = -1;
        int position = 0, positionMax = 0, positionPage = 0;
        int trgChn = 0, trgLevel = 128, bias = 128;
        bool rising = true, hold = false;
        std::array<bool, 3> channels{};
        std::array<int, 3> offsets{};
    };
    Controls ReadControls() const;
    // Sets the controls without running their handlers: nothing is sent and
    // the window's state stays.
    void WriteControls(const Controls& c);
    // The controls of a recorded frame's settings.
    Controls ControlsOf(const PanelState& p, const ModDef& m) const;
    void SetControlsEnabled(bool on);
    void EnterRecordingPanel();
    void LeaveRecordingPanel();

    // Handlers.
    void CmbSwp_Click();
    void CmbEnsmall_Click();
    void HScrDspTop_Change();
    void PicGrp_MouseDown(int button, int shift, float x, float y);
    void PicGrp_MouseMove(int button, int shift, float x, float y);
    void ChkCh_Click(int index);
    void ChkCh_MouseMove(int index);
    void OptTrg_Click(int index);
    void VScrTrgLev_Change();
    void ChkTrgPol_Click();
    void VScrPos_Change();
    void ChkHold_Click();
    void HScrOff_Change(int index);
    void MSComm1_OnComm();
    void RedrawPicture();
    void ShowCaptured();

    void Send(int cmd, int val);
    // The autoset's step through the controls, as a user would set them:
    // Range, trigger level, Polarity, Magnify, then the position.
    void ApplyAutoset(const AutosetPanel& p);
    // Reads the controls into the snapshot and hands it on; runs after every
    // handler of a control.
    void PushPanel();
    // Hands the snapshot to the parts that take it.
    void HandOnPanel();
    // `handler`, then the panel's snapshot read again.
    std::function<void()> ThenPush(std::function<void()> handler);

    CommPort& port_;
    Options options_;
    ModDef m_;
    PanelState panel_;
    FrameIntake intake_;
    double dpi_ = 96.0;
    double zoom_ = 1.0;
    int viewPercent_ = 100;
    bool zooming_ = false;  // ApplyZoom is at work: its own resizes change nothing
    std::vector<Placed> places_;
    QFont panelFont_, labelFont_;        // at the specified size
    QProxyStyle* tightStyle_ = nullptr;  // PanelStyle: the channel boxes, the lists
    QProxyStyle* plainStyle_ = nullptr;  // PanelStyle: the other controls
    QVBoxLayout* strips_ = nullptr;      // Below's column: strips, then Status
    std::unique_ptr<LinkSupervisor> link_;
    std::unique_ptr<Preferences> prefs_;
    QTimer* linkTimer_ = nullptr;  // polls the link
    QString chosenPort_;           // a port chosen in the menu that opened
    QString describedPort_;        // the port portDescription_ belongs to
    QString portDescription_;      // of the port in use, from the table
    QString recordingName_;        // the recording shown in place of the device
    // The controls as they were before a recording was shown, kept while it is.
    std::optional<Controls> liveControls_;
};
