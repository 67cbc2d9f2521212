// Device end of the serial link: command packets in by interrupt, frame
// bytes out by polling.
#pragma once

#include <cstdint>

// UART1 at 57600 8N1 on RB7 (transmit) / RB6 (receive), receive interrupt at
// priority 2. Call after multi-vector mode is on with interrupts enabled.
void SioInit();
// Sends one byte and returns when it has left the transmitter completely.
// Main loop only.
void SioOut(std::uint8_t mji);

extern "C" void SerialHandler(void);
