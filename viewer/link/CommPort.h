// What the viewer needs of its serial control: the operations the start-up,
// SendCmd and frame intake use. The real control is a QSerialPort; tests can
// drive the handlers through a fake.
//
// Setters on a port that is not open fail silently, as the start-up routine
// expects: it judges success only by PortOpen() afterwards.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class CommPort {
public:
    static constexpr int kEvReceive = 2;  // CommEvent value for "data arrived"

    virtual ~CommPort() = default;

    virtual void SetCommPort(int n) = 0;
    virtual int CommPortNumber() const = 0;
    virtual void SetSettings(const QString& settings) = 0;  // "57600,N,8,1"
    virtual void SetPortOpen(bool open) = 0;
    virtual bool PortOpen() const = 0;
    virtual void SetInputMode(int mode) = 0;  // 1: Input yields raw bytes
    virtual void SetRThreshold(int n) = 0;
    virtual void SetInBufferCount(int n) = 0;  // 0 discards what was received
    virtual int InBufferCount() const = 0;
    virtual void SetInputLen(int n) = 0;
    virtual int InputLen() const = 0;
    virtual QByteArray Input() = 0;  // takes InputLen bytes (or fewer if fewer wait)
    // Takes the first n waiting bytes (or fewer if fewer wait) and drops them,
    // the read length left as it is: what a read of n would take, without
    // handing it over.
    virtual void Skip(int n) {
        if (n <= 0) return;  // a read length of 0 would take everything
        const int len = InputLen();
        SetInputLen(n);
        (void)Input();
        SetInputLen(len);
    }
    // The first n waiting bytes (or fewer if fewer wait), left in the buffer.
    // Frame intake looks ahead with it when it meets a possible end marker;
    // a control that cannot look ahead returns nothing, and intake then takes
    // every 100 for the marker.
    virtual QByteArray Peek(int n) const {
        (void)n;
        return {};
    }
    virtual void SetOutput(const QByteArray& bytes) = 0;  // queue, never block
    virtual void SetDTREnable(bool on) = 0;
    virtual void SetRTSEnable(bool on) = 0;
    virtual int CommEvent() const = 0;

    // Beyond the control's own operations: what keeping a device needs.

    // Why the last attempt to open failed, or why the open port was closed
    // under the program (the device went away). NotSerial: the name means a
    // file, a folder or a device that is no terminal; Refused: a terminal
    // the program will not take (a session's, an ended pseudo-terminal's
    // name).
    enum class Fault { None, NotFound, NotSerial, Permission, Busy, Refused, Gone, Other };
    struct Failure {
        Fault kind = Fault::None;
        QString reason;  // in words, for the status line
        QString port;    // the system name tried, when the control knows it
    };
    virtual Failure LastFailure() const { return {}; }
    // Why `name` would be refused without opening anything: what can be
    // told by looking (missing, not a serial device, a session's terminal,
    // an ended pseudo-terminal). Fault::None when only an attempt can tell.
    virtual Failure Refusal(const QString& name) const {
        (void)name;
        return {};
    }
    // Chooses the port by its system name (a device path, COMn) in place of
    // a number, until a number is set again.
    virtual void SetCommPortName(const QString& name) { (void)name; }
    // The system name of the open port; empty while closed.
    virtual QString PortName() const { return {}; }
    // Looks at the open port's line: a hang-up, or a device file that is
    // gone or now names another device, closes the port (LastFailure says
    // why). Nothing happens to a healthy or a closed port.
    virtual void CheckLine() {}

    // The receive event, raised on the user-interface thread.
    std::function<void()> OnComm;
};
