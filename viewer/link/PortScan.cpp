#include "PortScan.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <utility>

namespace {

// Value of the digit run starting at i (advancing i past it), saturating so
// that absurd device names cannot overflow.
qulonglong TakeNumber(const QString& s, qsizetype& i) {
    qulonglong v = 0;
    while (i < s.size() && s[i].isDigit()) {
        const int d = s[i].digitValue();
        if (v < (qulonglong(1) << 58)) v = v * 10 + qulonglong(d < 0 ? 0 : d);
        ++i;
    }
    return v;
}

}  // namespace

bool PortLocationLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qulonglong x = TakeNumber(a, i);
            const qulonglong y = TakeNumber(b, j);
            if (x != y) return x < y;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    // Equal as numbers ("ttyS01" and "ttyS1"): fall back to plain text so the
    // order is still total and stable.
    return a < b;
}

std::vector<PortEntry> ScanOrder(std::vector<PortEntry> ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
        if (a.device != b.device) return a.device;
        return PortLocationLess(a.location, b.location);
    });
    std::vector<PortEntry> out;
    for (PortEntry& p : ports) {
        const bool seen =
            std::any_of(out.begin(), out.end(), [&p](const PortEntry& o) { return o.location == p.location; });
        if (!seen && !p.location.isEmpty()) out.push_back(std::move(p));
    }
    return out;
}

std::vector<PortEntry> SystemPortTable() {
    std::vector<PortEntry> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back(
            {info.systemLocation(), info.description(), info.hasVendorIdentifier() && info.hasProductIdentifier()});
    return out;
}

QStringList ScanNames(const PortTable& table) {
    QStringList names;
    if (!table) return names;
    for (const PortEntry& p : ScanOrder(table())) names << p.location;
    return names;
}

PortLister ScanLister(PortTable table) {
    return [table = std::move(table)] { return ScanNames(table); };
}

PortLister PlatformPortLister() {
#ifdef Q_OS_WIN
    return [] {
        QStringList names;
        for (int n = 1; n <= 20; ++n) names << QStringLiteral("COM%1").arg(n);
        return names;
    };
#else
    return ScanLister(SystemPortTable);
#endif
}

PortLister NamedPortLister(const QString& name) {
    return [name] { return QStringList{name}; };
}
