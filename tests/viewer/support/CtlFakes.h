// Test doubles for the viewer's serial control and a pseudo-terminal pair
// for driving the real QSerialPort.
#pragma once

#include "CommPort.h"
#include "TestApp.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <set>
#include <vector>

// A serial control over a table of port numbers. Numbers in `present` exist;
// of those, numbers in `busy` are held by another program and do not open.
// Every Output is recorded as it was handed over.
class FakeCommPort : public CommPort {
public:
    std::set<int> present{1};
    std::set<int> busy;
    std::set<int> denied;           // exist, but the user may not open them
    std::vector<int> openAttempts;  // port number of every SetPortOpen(true)
    std::vector<QByteArray> outputs;
    QByteArray rx;
    // Bytes that arrive between opening and the discard of the receive buffer.
    QByteArray arrivesOnOpen;
    int writesWhileClosed = 0;  // Output handed to the port while it was closed
    // Runs as each Output is handed over, before it is recorded.
    std::function<void(const QByteArray&)> onOutput;

    void SetCommPort(int n) override;
    int CommPortNumber() const override { return number_; }
    void SetSettings(const QString& s) override;
    void SetPortOpen(bool open) override;
    bool PortOpen() const override { return open_; }
    void SetInputMode(int) override {}
    void SetRThreshold(int) override {}
    void SetInBufferCount(int n) override;
    int InBufferCount() const override { return int(rx.size()); }
    void SetInputLen(int n) override;
    int InputLen() const override { return inputLen_; }
    QByteArray Input() override;
    QByteArray Peek(int n) const override { return n > 0 ? rx.left(n) : QByteArray(); }
    void SetOutput(const QByteArray& bytes) override;
    void SetDTREnable(bool on) override;
    void SetRTSEnable(bool on) override;
    int CommEvent() const override { return CommPort::kEvReceive; }
    // Port number n is named "COMn".
    Failure LastFailure() const override { return failure_; }
    void SetCommPortName(const QString& name) override;
    QString PortName() const override;

    // The device goes away under the open port: it is closed, as the real
    // control closes a port whose line failed, and number n no longer exists.
    void Lose();

    // Appends bytes to the receive buffer and raises the receive event.
    void Receive(const QByteArray& bytes);

    // The recorded packets as (code, value) pairs; a record that is not a
    // well-formed 4-byte packet ends in 255 shows up as (-1, -1).
    std::vector<std::pair<int, int>> Packets() const;

    QString settings;
    bool dtr = true;
    bool rts = false;
    std::vector<QString> calls;  // order of the set-up operations on an open port

private:
    int number_ = 0;
    bool open_ = false;
    Failure failure_;
    int inputLen_ = 0;
};

// "code/value" list, for readable failure messages.
std::vector<std::pair<int, int>> Pk(std::initializer_list<std::pair<int, int>> l);

// A pseudo-terminal pair in raw mode: the test holds the master end, the
// viewer opens the slave by its name.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0; }
    const QString& SlaveName() const { return slave_; }
    // Writes bytes as the device would send them.
    bool Write(const QByteArray& bytes);
    // Reads what has arrived at the master end so far, running the Qt event
    // loop (which writes the viewer's queued bytes) until `want` bytes are
    // there or the time is up.
    QByteArray ReadAtLeast(qsizetype want, std::chrono::milliseconds limit);
    // The master end's descriptor (non-blocking), for a test that moves the
    // bytes itself.
    int MasterFd() const { return master_; }
    // Closes the master end: to the viewer, the device has gone.
    void CloseMaster();

private:
    int master_ = -1;
    QString slave_;
};

// Runs the event loop until pred() holds or the time is up; returns pred().
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit);

#include <QCoreApplication>
#include <QThread>

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
