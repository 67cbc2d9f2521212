#include "SerialControl.h"

#include "LineChecks.h"

#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>

namespace {

bool ParseParity(const QString& s, QSerialPort::Parity& out) {
    const QString p = s.trimmed().toUpper();
    if (p == QLatin1String("N"))
        out = QSerialPort::NoParity;
    else if (p == QLatin1String("E"))
        out = QSerialPort::EvenParity;
    else if (p == QLatin1String("O"))
        out = QSerialPort::OddParity;
    else if (p == QLatin1String("M"))
        out = QSerialPort::MarkParity;
    else if (p == QLatin1String("S"))
        out = QSerialPort::SpaceParity;
    else
        return false;
    return true;
}

}  // namespace

SerialControl::SerialControl(PortLister lister, QObject* parent) : QObject(parent), lister_(std::move(lister)) {
    // Unlimited inside QSerialPort: our own buffer holds what waits, and
    // readyRead empties the port's buffer into it at once.
    port_.setReadBufferSize(0);
    connect(&port_, &QSerialPort::readyRead, this, &SerialControl::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialControl::OnError);
    holdOff_.setSingleShot(true);
    holdOff_.setTimerType(Qt::PreciseTimer);
    connect(&holdOff_, &QTimer::timeout, this, &SerialControl::WatchAgain);
}

SerialControl::~SerialControl() {
    // Released with the window; do not wait for unsent bytes.
    if (port_.isOpen()) {
        port_.clear(QSerialPort::AllDirections);
        port_.close();
    }
}

void SerialControl::SetCommPort(int n) {
    // The number of an open port cannot change under it.
    if (port_.isOpen() || n < 1) return;
    number_ = n;
    named_.clear();
}

void SerialControl::SetCommPortName(const QString& name) {
    if (port_.isOpen() || name.isEmpty()) return;
    named_ = name;
}

void SerialControl::SetSettings(const QString& settings) {
    // "baud,parity,data bits,stop bits"; a malformed string changes nothing.
    const QStringList f = settings.split(QLatin1Char(','));
    if (f.size() != 4) return;
    bool okBaud = false, okData = false;
    const int baud = f[0].trimmed().toInt(&okBaud);
    const int data = f[2].trimmed().toInt(&okData);
    const QString stop = f[3].trimmed();
    QSerialPort::Parity parity;
    if (!okBaud || baud <= 0 || !okData || data < 5 || data > 8 || !ParseParity(f[1], parity)) return;
    QSerialPort::StopBits stopBits;
    if (stop == QLatin1String("1"))
        stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        stopBits = QSerialPort::TwoStop;
    else
        return;
    baud_ = baud;
    parity_ = parity;
    dataBits_ = QSerialPort::DataBits(data);
    stopBits_ = stopBits;
    if (port_.isOpen()) {
        port_.setBaudRate(baud_);
        port_.setParity(parity_);
        port_.setDataBits(dataBits_);
        port_.setStopBits(stopBits_);
        port_.clearError();
    }
    EndHoldOff();
}

void SerialControl::SetPortOpen(bool open) {
    if (!open) {
        holdOff_.stop();
        sinceRead_.invalidate();
        if (port_.isOpen()) {
            port_.clear(QSerialPort::AllDirections);
            port_.close();
        }
        rx_.clear();
        port_.clearError();
        return;
    }
    if (port_.isOpen()) return;
    QString name = named_;
    if (name.isEmpty()) {
        const QStringList names = lister_ ? lister_() : QStringList{};
        if (number_ >= 1 && number_ <= names.size()) name = names[number_ - 1];
    }
    if (name.isEmpty()) {
        failure_ = {Fault::NotFound, QStringLiteral("no such port"), QString()};
        return;
    }
    failure_ = Refusal(name);
    if (failure_.kind != Fault::None) {
        // A pseudo-terminal's number goes to the next terminal anyone
        // opens: one that is not there now is never taken later.
        if (failure_.kind == Fault::NotFound && linecheck::IsPseudoTerminalName(name)) {
            ended_ = name;
            endedWhy_ = QStringLiteral(
                "does not exist (a pseudo-terminal's name is not tried again: the next terminal "
                "opened may get it)");
            failure_ = {Fault::Refused, endedWhy_, name};
        }
        return;
    }
    port_.setPortName(name);
    port_.setBaudRate(baud_);
    port_.setParity(parity_);
    port_.setDataBits(dataBits_);
    port_.setStopBits(stopBits_);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    // A missing or busy port just stays closed; the caller reads PortOpen.
    if (port_.open(QIODevice::ReadWrite)) {
        location_ = name;
        ended_.clear();
        failure_ = {};
    } else {
        const QString why = port_.errorString();
        switch (port_.error()) {
            case QSerialPort::DeviceNotFoundError:
                failure_ = {Fault::NotFound, QStringLiteral("does not exist"), name};
                break;
            case QSerialPort::PermissionError:
                // Qt says "permission" also for a port that another program
                // holds (its lock, or the terminal taken for itself alone).
                if (linecheck::AccessDenied(name))
                    failure_ = {Fault::Permission, QStringLiteral("permission denied"), name};
                else
                    failure_ = {Fault::Busy, QStringLiteral("busy (another program holds it)"), name};
                break;
            default: failure_ = {Fault::Other, why, name}; break;
        }
    }
    port_.clearError();
}

CommPort::Failure SerialControl::Refusal(const QString& name) const {
    if (name.isEmpty()) return {Fault::NotFound, QStringLiteral("no such port"), name};
    if (name == ended_) return {Fault::Refused, endedWhy_, name};
    const linecheck::PathLook look = linecheck::LookAt(name);
    switch (look.kind) {
        case linecheck::PathKind::Missing: return {Fault::NotFound, QStringLiteral("does not exist"), name};
        case linecheck::PathKind::Folder:
            return {Fault::NotSerial, QStringLiteral("not a serial device (a folder)"), name};
        case linecheck::PathKind::RegularFile:
            return {Fault::NotSerial, QStringLiteral("not a serial device (a regular file)"), name};
        case linecheck::PathKind::NotTerminal:
            return {Fault::NotSerial, QStringLiteral("not a serial device (a device that is no terminal)"), name};
        case linecheck::PathKind::Terminal:
        case linecheck::PathKind::Unknown: break;
    }
    // A stale link may point at a terminal number the system has since given
    // to someone's shell: never write into it, whoever's it is.
    if (look.session) return {Fault::Refused, QStringLiteral("it is the terminal of a running session"), name};
    if (look.denied) return {Fault::Permission, QStringLiteral("permission denied"), name};
    return {};
}

bool SerialControl::PortOpen() const { return port_.isOpen(); }

QString SerialControl::PortName() const { return port_.isOpen() ? location_ : QString(); }

void SerialControl::SetInBufferCount(int n) {
    // Only 0 means something: discard everything received so far.
    if (n != 0 || !port_.isOpen()) return;
    port_.clear(QSerialPort::Input);
    port_.readAll();
    port_.clearError();
    rx_.clear();
}

void SerialControl::SetInputLen(int n) {
    if (n < 0) return;
    const bool shorter = n < inputLen_ || n == 0;
    inputLen_ = n;
    // A wait worked out for a longer read would hold back what this one takes.
    if (shorter) EndHoldOff();
}

QByteArray SerialControl::Input() {
    // Read length 0 takes everything that waits.
    const qsizetype take = inputLen_ == 0 ? rx_.size() : std::min<qsizetype>(inputLen_, rx_.size());
    QByteArray out = rx_.left(take);
    rx_.remove(0, take);
    return out;
}

void SerialControl::SetOutput(const QByteArray& bytes) {
    if (!port_.isOpen() || bytes.isEmpty()) return;
    // Queued whole or not at all; never waits on the user-interface thread.
    if (port_.bytesToWrite() + bytes.size() > kTxLimit) return;
    port_.write(bytes);
    port_.clearError();
}

void SerialControl::SetDTREnable(bool on) {
    if (!port_.isOpen()) return;
    // Pseudo-terminals and some adapters have no modem lines: passed over.
    port_.setDataTerminalReady(on);
    port_.clearError();
}

void SerialControl::SetRTSEnable(bool on) {
    if (!port_.isOpen()) return;
    port_.setRequestToSend(on);
    port_.clearError();
}

void SerialControl::OnReadyRead() {
    const QByteArray got = port_.readAll();
    const qint64 sinceNs = sinceRead_.isValid() ? sinceRead_.nsecsElapsed() : -1;
    sinceRead_.start();
    rx_.append(got);
    if (rx_.size() > kRxLimit) rx_.remove(0, rx_.size() - kRxLimit);
    if (!rx_.isEmpty() && rThreshold_ > 0) {
        commEvent_ = CommPort::kEvReceive;
        if (OnComm) OnComm();
    }
    // The handler may have taken bytes, changed the read length or closed
    // the port: the wait is worked out from what stands after it.
    HoldOff(got.size(), sinceNs);
}

double SerialControl::CharNs() const {
    const double stop = stopBits_ == QSerialPort::OneStop ? 1.0 : stopBits_ == QSerialPort::TwoStop ? 2.0 : 1.5;
    const double bits = 1.0 + double(dataBits_) + (parity_ == QSerialPort::NoParity ? 0.0 : 1.0) + stop;
    return bits * 1.0e9 / double(baud_);
}

QSocketNotifier* SerialControl::ReadNotifier() const {
    // The port's own watch on its device; it has none while closed.
    for (QSocketNotifier* n : port_.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
        if (n->type() == QSocketNotifier::Read) return n;
    return nullptr;
}

void SerialControl::HoldOff(qsizetype got, qint64 sinceNs) {
    if (!port_.isOpen() || rThreshold_ <= 0 || inputLen_ <= 1 || rx_.size() >= inputLen_ || sinceNs < 0) return;
    const double charNs = CharNs();
    // More than the line could have carried since the last read: the source
    // outruns the line, and waiting for it at the line's pace would delay it.
    if (double(got) > double(sinceNs) / charNs + double(kPaceSlack)) return;
    // The first missing byte may have been on its way at the read, the
    // others follow it at the line's pace: the last can be there no sooner
    // than one character less than all of them. Whole milliseconds, rounded
    // down, so the wait is up by then.
    const auto ms = qint64(double(inputLen_ - rx_.size() - 1) * charNs / 1.0e6);
    if (ms < 2) return;
    QSocketNotifier* n = ReadNotifier();
    if (!n || !n->isEnabled()) return;
    n->setEnabled(false);
    holdOff_.start(int(std::min<qint64>(ms, 60'000)));
}

void SerialControl::EndHoldOff() {
    if (!holdOff_.isActive()) return;
    holdOff_.stop();
    WatchAgain();
}

void SerialControl::WatchAgain() {
    // Whatever came in the meantime is reported by the next turn of the
    // event loop, which finds the device readable at once.
    if (QSocketNotifier* n = port_.isOpen() ? ReadNotifier() : nullptr) n->setEnabled(true);
}

void SerialControl::OnError(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ResourceError) return;
    // The device has gone (adapter unplugged, the other end of a
    // pseudo-terminal closed). Keeping the port open would only report the
    // same error over and over. Closed from the event loop, not from inside
    // the port's own notification.
    const QString why = port_.errorString();
    QMetaObject::invokeMethod(
        this, [this, why] { Fail(Fault::Gone, why); }, Qt::QueuedConnection);
}

void SerialControl::CheckLine() {
    if (!port_.isOpen()) return;
    if (linecheck::HungUp(port_.handle()))
        Fail(Fault::Gone, QStringLiteral("the line hung up"));
    else if (!linecheck::StillNames(location_, port_.handle()))
        Fail(Fault::Gone, QStringLiteral("the device file is gone"));
}

void SerialControl::Fail(Fault kind, const QString& reason) {
    if (!port_.isOpen()) return;
    holdOff_.stop();
    sinceRead_.invalidate();
    port_.clear(QSerialPort::AllDirections);
    port_.close();
    port_.clearError();
    failure_ = {kind, reason, location_};
    if (linecheck::IsPseudoTerminalName(location_)) {
        ended_ = location_;
        endedWhy_ = QStringLiteral("the pseudo-terminal has ended");
    }
}
