// A serial control over an in-memory receive buffer, for driving frame intake
// from bytes a test, a benchmark or the fuzzer makes: what has "arrived"
// waits in rx, Input takes InputLen bytes of it (or fewer if fewer wait) with
// the serial control's read-length rules, and Peek looks ahead like the
// window's control does.
#pragma once

#include "CommPort.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>

class MemoryPort : public CommPort {
public:
    QByteArray rx;           // bytes waiting
    int inputLen = 1;        // the control's read length
    int event = kEvReceive;  // what CommEvent reports
    bool lookAhead = true;   // false: a control that cannot look ahead
    int inputCalls = 0;      // reads of Input and Skip
    qsizetype taken = 0;     // bytes read so far

    void SetCommPort(int) override {}
    int CommPortNumber() const override { return 1; }
    void SetSettings(const QString&) override {}
    void SetPortOpen(bool) override {}
    bool PortOpen() const override { return true; }
    void SetInputMode(int) override {}
    void SetRThreshold(int) override {}
    void SetInBufferCount(int n) override {
        if (n == 0) rx.clear();
    }
    int InBufferCount() const override { return int(rx.size()); }
    void SetInputLen(int n) override { inputLen = n; }
    int InputLen() const override { return inputLen; }
    QByteArray Input() override {
        ++inputCalls;
        // Read length 0 takes everything that waits.
        const qsizetype take = std::min<qsizetype>(inputLen == 0 ? rx.size() : inputLen, rx.size());
        QByteArray out = take == 1 ? OneByte(rx[0]) : rx.left(take);
        rx.remove(0, take);
        taken += take;
        return out;
    }
    void Skip(int n) override {
        ++inputCalls;
        const qsizetype take = std::clamp<qsizetype>(n, 0, rx.size());
        rx.remove(0, take);
        taken += take;
    }
    // More than one byte: a view of rx, good until rx changes (intake reads
    // what it peeked before it takes anything), so looking ahead copies
    // nothing.
    QByteArray Peek(int n) const override {
        if (!lookAhead || n <= 0 || rx.isEmpty()) return {};
        if (n == 1) return OneByte(rx[0]);
        return QByteArray::fromRawData(rx.constData(), std::min<qsizetype>(n, rx.size()));
    }
    void SetOutput(const QByteArray&) override {}
    void SetDTREnable(bool) override {}
    void SetRTSEnable(bool) override {}
    int CommEvent() const override { return event; }

private:
    // The search reads and peeks one byte at a time: a shared copy of one of
    // 256 one-byte arrays costs no allocation (the fuzzer feeds intake
    // millions of bytes).
    static QByteArray OneByte(char c) {
        static const auto bytes = [] {
            std::array<QByteArray, 256> a;
            for (int i = 0; i < 256; ++i) a[std::size_t(i)] = QByteArray(1, char(i));
            return a;
        }();
        return bytes[static_cast<unsigned char>(c)];
    }
};
