#include "SerialLink.h"

bool OpenComPort(CommPort& port, int n) {
    // Each setter of the control fails silently on a port that did not open;
    // only the open state read back at the end decides.
    port.SetCommPort(n);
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

std::optional<QByteArray> CmdPacket(int cmd, int val) {
    if (cmd < 0 || cmd > 255 || val < 0 || val > 32767) return std::nullopt;
    QByteArray p(4, '\0');
    p[0] = char(cmd);
    p[1] = char(val & 255);
    p[2] = char(val / 256);
    p[3] = char(255);
    return p;
}

void SendCmd(CommPort& port, int cmd, int val) {
    if (const auto p = CmdPacket(cmd, val)) port.SetOutput(*p);
}
