// The viewer's end of the serial line: setting up a port for the link and
// building the 4-byte command packets that every control sends.
#pragma once

#include "CommPort.h"

#include <QByteArray>

#include <optional>

// The link settings: 57600 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr char kLinkSettings[] = "57600,N,8,1";

// Tries port number n with the link settings, in the control's order: port
// number, line settings, open, input mode, receive threshold, discard what was
// received, read length 1, DTR off, RTS on. A step that fails is passed over;
// the result is whether the port is open afterwards.
bool OpenComPort(CommPort& port, int n);

// The packet for one command: code, value low byte, value / 256 (truncated
// toward zero), 255. Empty when the code is outside 0..255 or the value outside
// 0..32767: no caller produces those, and a half-formed packet would set the
// wrong field on the device.
std::optional<QByteArray> CmdPacket(int cmd, int val);

// Hands one packet to the port in a single Output; drops calls that CmdPacket
// refuses. Waits for nothing and expects no answer.
void SendCmd(CommPort& port, int cmd, int val);
