#include "SerialLink.h"

#include "wire.h"

#include <algorithm>

namespace {

// Each setter of the control fails silently on a port that did not open;
// only the open state read back at the end decides.
bool SetUpLink(CommPort& port) {
    port.SetSettings(QString::fromLatin1(kLinkSettings));
    port.SetPortOpen(true);
    port.SetInputMode(1);
    port.SetRThreshold(1);
    port.SetInBufferCount(0);  // bytes from before the set-up never reach intake
    port.SetInputLen(1);       // intake starts by searching for the marker
    port.SetDTREnable(false);
    port.SetRTSEnable(true);
    return port.PortOpen();
}

}  // namespace

bool OpenComPort(CommPort& port, int n) {
    port.SetCommPort(n);
    return SetUpLink(port);
}

bool OpenComPortNamed(CommPort& port, const QString& name) {
    port.SetCommPortName(name);
    return SetUpLink(port);
}

QString CannotOpenText(const QString& name, const CommPort::Failure& f) {
    QString text =
        QStringLiteral("cannot open %1: %2").arg(name, f.reason.isEmpty() ? QStringLiteral("unknown error") : f.reason);
    if (f.kind == CommPort::Fault::Permission) text += QStringLiteral(" (is your user in the dialout group?)");
    return text;
}

std::optional<QByteArray> CmdPacket(int cmd, int val) {
    if (cmd < 0 || cmd > 255 || val < 0 || val > 32767) return std::nullopt;
    QByteArray p(wire::kPacketLen, '\0');
    p[wire::kPacketCode] = char(cmd);
    p[wire::kPacketValueLow] = char(val & 255);
    p[wire::kPacketValueHigh] = char(val / 256);
    p[wire::kPacketEnd] = char(wire::kPacketTerminator);
    return p;
}

void SendCmd(CommPort& port, int cmd, int val) {
    // A port that is closed (lost, or being reopened) gets nothing.
    if (!port.PortOpen()) return;
    if (const auto p = CmdPacket(cmd, val)) port.SetOutput(*p);
}

int PolarityCode(bool rising) { return rising ? 0 : 1; }

std::vector<std::pair<int, int>> StatePackets(const PanelState& s) {
    const int sweep = std::max(0, s.sweep);
    const int ensmall = s.ensmall > 0 ? s.ensmall : 1;
    std::vector<std::pair<int, int>> p = {{wire::kCmdSweep, sweep},
                                          {wire::kCmdSweep, sweep},
                                          {wire::kCmdDspEnsmall, ensmall},
                                          {wire::kCmdDspTopIdx, s.position},
                                          {wire::kCmdTrgChn, s.trgChn},
                                          {wire::kCmdTriggerPolarity, PolarityCode(s.rising)},
                                          {wire::kCmdTriggerLevel, s.trgLevel},
                                          {wire::kCmdGndLevel, s.bias}};
    for (int i = 0; i < 3; ++i) p.emplace_back(s.channels[std::size_t(i)] ? wire::kCmdChnOn : wire::kCmdChnOff, i);
    p.emplace_back(wire::kCmdDataHold, s.hold ? 1 : 0);
    return p;
}
