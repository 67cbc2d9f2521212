// The signal seen other ways, wired around the window: the spectrum pane
// under the picture (F, and the picture's menu), persistence of the traces
// (P steps off, 10, 100, forever) and autoset (A). All of them are off until
// the user asks: the window and the picture are then what they always were.
//
// The numbers come from Spectrum and Autoset; this class shows them, offers
// the choices, and runs an autoset against the device: it sets the panel's
// controls through the window (each step one a user could make), takes the
// trigger channel's frames as the window redraws them and gives up, with
// everything put back, when the device does not answer in time.
#pragma once

#include "Autoset.h"
#include "ModDef.h"
#include "PanelState.h"
#include "Spectrum.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class KeyMap;
class PictureBox;
class PictureMenu;
class QMenu;
class QTimer;
class QWidget;
class SpectrumPane;

// A frame as the spectrum reads it: the bytes and the settings it was taken
// with (the Range index, device samples per shown sample, the probe factor).
struct ShownFrame {
    QByteArray bytes;
    int sweep = 0;
    int ensmall = 1;
    double probe = 1.0;
};

// What the tools use of the window.
struct AnalysisHost {
    PictureBox& picture;
    PictureMenu& menu;
    KeyMap& keys;
    const ModDef& mod;
    std::function<void(QWidget*)> addStrip;          // takes ownership; shown under the picture
    std::function<void(const QString&)> note;        // the status line's note
    std::function<PanelState()> panel;               // the panel's snapshot now
    std::function<void(const AutosetPanel&)> apply;  // sets the controls, in the autoset's order
    // The frame of a channel that the picture shows; empty: the channel's
    // last frame, with the panel's time base and probe factor.
    std::function<std::optional<ShownFrame>(int chn)> shownFrame;
};

class AnalysisTools : public QObject {
    Q_OBJECT
public:
    AnalysisTools(AnalysisHost host, QObject* parent);

    // The window ran a redraw after a frame of `chn` came in.
    void FrameTaken(int chn);
    // The panel changed (the spectrum follows a new time base at once).
    void PanelChanged();

    // Spectrum.
    void SetSpectrumShown(bool on);
    bool SpectrumShown() const;
    void SetSpectrumChannel(int chn);
    int SpectrumChannel() const { return spectrumChn_; }
    void SetWindow(SpectrumWindow w);
    SpectrumWindow Window() const { return window_; }
    void SetScale(SpectrumScale s);
    SpectrumPane* Pane() const { return pane_; }

    // Persistence: 0 (off), 10, 100 or PictureBox::kPersistForever.
    void SetPersistence(int traces);
    int Persistence() const;
    // Off -> 10 -> 100 -> forever -> off.
    void StepPersistence();
    void ClearPersistence();

    // Autoset: one at a time; a second while one runs is ignored.
    void RunAutoset();
    bool AutosetRunning() const { return autoset_ && autoset_->Running(); }
    // The last one run (to its end or still running).
    const std::optional<Autoset>& LastAutoset() const { return autoset_; }
    // How long an autoset may wait for the device, in milliseconds.
    int autosetLimitMs = 2700;
    // How long a note stays in the status line.
    int noteMs = 15000;

private:
    void UpdateSpectrum();
    void AddChoices(QMenu& menu);
    void Note(const QString& text);
    void AutosetEnd();

    AnalysisHost host_;
    SpectrumPane* pane_ = nullptr;
    SpectrumAnalyzer fft_;
    Spectrum spectrum_;
    int spectrumChn_ = 0;
    SpectrumWindow window_ = SpectrumWindow::FlatTop;
    std::optional<Autoset> autoset_;
    QTimer* deadline_ = nullptr;
    QTimer* noteTimer_ = nullptr;
};
