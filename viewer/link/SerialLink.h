// The viewer's end of the serial line: setting up a port for the link and
// building the 4-byte command packets that every control sends.
#pragma once

#include "CommPort.h"
#include "PanelState.h"

#include <QByteArray>

#include <optional>
#include <utility>
#include <vector>

// The link settings: 57600 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr char kLinkSettings[] = "57600,N,8,1";

// Tries port number n with the link settings, in the control's order: port
// number, line settings, open, input mode, receive threshold, discard what was
// received, read length 1, DTR off, RTS on. A step that fails is passed over;
// the result is whether the port is open afterwards.
bool OpenComPort(CommPort& port, int n);
// The same set-up on the port with the system name `name`.
bool OpenComPortNamed(CommPort& port, const QString& name);

// Why a port did not open, as the status line and the program's messages say
// it: "cannot open NAME: REASON", with the hint of the dialout group when the
// user may not open it.
QString CannotOpenText(const QString& name, const CommPort::Failure& failure);

// The packet for one command: code, value low byte, value / 256 (truncated
// toward zero), 255. Empty when the code is outside 0..255 or the value outside
// 0..32767: no caller produces those, and a half-formed packet would set the
// wrong field on the device.
std::optional<QByteArray> CmdPacket(int cmd, int val);

// Hands one packet to the port in a single Output; drops calls that CmdPacket
// refuses, and everything while the port is closed. Waits for nothing and
// expects no answer.
void SendCmd(CommPort& port, int cmd, int val);

// The trigger edge's value on the wire for the Polarity box: inverted, a
// ticked box (rising) selects the edge the device calls 0.
int PolarityCode(bool rising);

// The packets that put a device into the panel's state whatever it held
// before (the Range index and the magnification held to their lists'
// first entries until start-up has chosen them):
// sweep, magnification, position, trigger source, polarity, trigger level,
// bias, each channel on or off, hold. The first goes twice: a receiver left
// in the middle of a packet by a line that broke takes the first one's
// bytes to complete the old packet, and the packet's end byte 255 brings it
// back in step for the second.
std::vector<std::pair<int, int>> StatePackets(const PanelState& state);
