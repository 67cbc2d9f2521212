// The window's serial control: the CommPort operations on a QSerialPort.
//
// Received bytes are moved from the port into a buffer of our own as soon as
// they arrive, so InBufferCount is exact and Input takes exactly InputLen
// bytes. OnComm is raised on the user-interface thread, with CommEvent 2,
// each time data has arrived.
//
// While fewer than InputLen bytes wait, the rest cannot all be on the line
// before their time at the set rate: until then the port is not watched, so
// that the program is not woken for every packet of a frame (a USB adapter
// hands over 62 bytes at a time). Once that time is up, what came is read at
// once, so a read of InputLen bytes can happen as soon as it could before.
// Bytes that come faster than the line carries them (a pseudo-terminal fed
// flat out) are read as they come.
//
// Failures never reach the caller: a setter that cannot be applied (the port
// is not open, the device does not support DTR/RTS, the device has gone) is
// passed over and the error is cleared; PortOpen tells whether the port is
// usable, LastFailure why it is not. A port whose line fails (an error, a
// hang-up, its device file gone) is closed. A terminal that is some
// session's controlling terminal is never opened, nor a pseudo-terminal
// named directly that has ended under the port (its number goes to the
// next terminal; a link to the terminal, as kalderix-sim --link makes, is
// followed again).
#pragma once

#include "CommPort.h"
#include "PortScan.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

class QSocketNotifier;

class SerialControl : public QObject, public CommPort {
    Q_OBJECT
public:
    // Most bytes kept waiting for intake; beyond it the oldest are dropped
    // (intake finds the next frame by its marker). Far more than one frame.
    static constexpr qsizetype kRxLimit = 64 * 1024;
    // Most bytes queued for sending; a packet that would go beyond it is
    // dropped whole rather than let a stalled line grow the queue without end.
    static constexpr qint64 kTxLimit = 16 * 1024;

    explicit SerialControl(PortLister lister = PlatformPortLister(), QObject* parent = nullptr);
    ~SerialControl() override;

    void SetCommPort(int n) override;
    int CommPortNumber() const override { return number_; }
    void SetSettings(const QString& settings) override;
    void SetPortOpen(bool open) override;
    bool PortOpen() const override;
    void SetInputMode(int mode) override { inputMode_ = mode; }
    void SetRThreshold(int n) override { rThreshold_ = n; }
    void SetInBufferCount(int n) override;
    int InBufferCount() const override { return int(rx_.size()); }
    void SetInputLen(int n) override;
    int InputLen() const override { return inputLen_; }
    QByteArray Input() override;
    QByteArray Peek(int n) const override { return n > 0 ? rx_.left(n) : QByteArray(); }
    void Skip(int n) override {
        if (n > 0) rx_.remove(0, n);
    }
    void SetOutput(const QByteArray& bytes) override;
    void SetDTREnable(bool on) override;
    void SetRTSEnable(bool on) override;
    int CommEvent() const override { return commEvent_; }

    // The device behind the open port as the lister named it (empty while
    // closed).
    QString PortName() const override;
    void SetCommPortName(const QString& name) override;
    Failure LastFailure() const override { return failure_; }
    Failure Refusal(const QString& name) const override;
    void CheckLine() override;

    // Bytes over the line's pace that still count as paced: one adapter
    // packet and a little, handed over at once after the adapter held it.
    static constexpr qint64 kPaceSlack = 64;

private:
    void OnReadyRead();
    // After a read of `got` bytes, `sinceNs` after the one before (-1: the
    // first): stops watching the port while the bytes that InputLen still
    // wants cannot all be there.
    void HoldOff(qsizetype got, qint64 sinceNs);
    // Watches the port again (the wait is up, or what it was worked out from
    // has changed).
    void EndHoldOff();
    void WatchAgain();
    QSocketNotifier* ReadNotifier() const;
    // Nanoseconds one character takes on the line at the set rate and format.
    double CharNs() const;
    void OnError(QSerialPort::SerialPortError error);
    // Closes the port under the program: its line failed.
    void Fail(Fault kind, const QString& reason);

    PortLister lister_;
    QSerialPort port_;
    int number_ = 1;
    qint32 baud_ = 9600;
    QSerialPort::Parity parity_ = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits_ = QSerialPort::Data8;
    QSerialPort::StopBits stopBits_ = QSerialPort::OneStop;
    int inputMode_ = 0;
    int rThreshold_ = 0;
    int inputLen_ = 0;
    int commEvent_ = 0;
    QByteArray rx_;
    QTimer holdOff_;
    QElapsedTimer sinceRead_;
    QString location_;
    QString named_;  // chosen by name; empty: by number
    QString ended_;  // a pseudo-terminal that failed: never opened again
    QString endedWhy_;
    Failure failure_;
};
