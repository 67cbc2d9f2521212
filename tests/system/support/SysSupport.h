// The whole system on the PC: kalderix-sim as a child process on its
// pseudo-terminal, and the viewer's real window on the real serial control
// opened on that terminal, under Qt's offscreen platform.
#pragma once

#include "CtlFakes.h"
#include "ImageProbe.h"
#include "FrmNyr.h"
#include "SerialControl.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <initializer_list>

class QAbstractButton;

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <vector>

namespace kxsys {

// The widget application and the event-loop wait of the viewer tests.
using ::EnsureApp;
using ::WaitFor;

// The build's flashed image, for kalderix-sim --image.
QString ImageHex();

// kalderix-sim from the build (KX_BUILD_DIR/bin), started with `args`; its
// first output line is the terminal's path. Ended (SIGTERM, then SIGKILL) when
// the object goes.
class SimProcess {
public:
    explicit SimProcess(const QStringList& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ok() const { return !tty_.isEmpty(); }
    const QString& Tty() const { return tty_; }
    pid_t Pid() const { return pid_; }
    // Sends `sig` and waits for the process to end; returns its wait status.
    int Stop(int sig);
    // What it wrote to stderr so far (its summary line comes at the end).
    QString Stderr();

private:
    pid_t pid_ = -1;
    int errFd_ = -1;
    QString tty_;
    QByteArray err_;
};

// The program's window on the simulator's terminal, loaded (start-up message
// closed at once, Range and Magnify selected, Reset run) and shown.
class Viewer {
public:
    explicit Viewer(const QString& tty);
    ~Viewer();
    bool ok() const { return loaded_; }
    FrmNyr& w() { return *frm_; }
    SerialControl& port() { return *port_; }

    // Frames taken in so far, per channel slot 0..2, as the window's link
    // counts them: every one, also when several come in one turn of the
    // event loop (a viewer behind on a loaded machine).
    int Frames(int chn) const { return int(frm_->Link().FramesTaken(chn)); }
    int TotalFrames() const { return Frames(0) + Frames(1) + Frames(2); }
    // Runs the event loop for `d`.
    void Run(std::chrono::milliseconds d);
    // Waits for `n` more frames of channel `chn` than have been counted now;
    // returns the last one (empty when the time ran out).
    QByteArray NextFrames(int chn, int n, std::chrono::milliseconds limit);
    // Takes in what has already arrived: runs the event loop until less than
    // a frame's worth waits at the port (false if that did not come within
    // `limit`). A viewer that fell behind a device at full line rate has
    // older frames queued; what comes after this was sent after the call.
    bool CatchUp(std::chrono::milliseconds limit);
    // A command takes effect at the device's next channel probe, and a cycle
    // takes all its settings from one snapshot. The trailer carries the
    // window start but not the Range, Magnify, trigger or hold: a frame that
    // shows a window start sent after such a command was built with it.
    //
    // The first frame of channel `chn` from now on whose trailer shows
    // window start `top` (empty if none came within `limit`, which only ends
    // a run that has stopped).
    QByteArray FrameShowing(int chn, int top, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Moves the window to `top`, which must not be where it is now, and
    // returns the first frame of the channel that shows it: it carries
    // every command sent before. Empty, with a test failure, if the bar
    // cannot be moved there.
    QByteArray FrameAfterMovingTo(int chn, int top);
    // Saves the picture and the whole window as PNGs under KX_BUILD_DIR/system-shots.
    void Shoot(const QString& name);

private:
    std::unique_ptr<SerialControl> port_;
    std::unique_ptr<FrmNyr> frm_;
    bool loaded_ = false;
};

// Samples 0..255 of a frame.
std::vector<int> Samples(const QByteArray& frame);
// DspTopIdx from the frame's trailer.
int TopIdx(const QByteArray& frame);

// An edge of a square wave in a frame: between samples k and k+1 the trace
// moves by more than half the signal's span. Rising edges have dir +1.
struct Edge {
    int k;
    int dir;
};
std::vector<Edge> Edges(const QByteArray& frame);

// Pixels of colour c in the picture (the viewer tests' image probe).
using ::CountColor;
// Rows (top, bottom) of any of the colours in the column of user-unit x
// (one pixel either side); (-1, -1) if none.
std::pair<int, int> ColumnSpan(const QImage& img, std::initializer_list<QRgb> colors, double x);

// A user's left click on a check box or option button, on its box.
void Click(QAbstractButton* b);

}  // namespace kxsys
