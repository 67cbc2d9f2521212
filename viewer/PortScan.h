// How the port numbers 1..20 of the start-up scan map to the platform's
// serial devices.
//
// On Windows, port number n is COMn. Elsewhere it is the n-th port that Qt
// lists, in the order of the ports' system locations (/dev/ttyACM0,
// /dev/ttyS0, /dev/ttyS1, ..., /dev/ttyS10, /dev/ttyUSB0): locations are
// compared as text, except that runs of digits compare as numbers, so ttyS2
// comes before ttyS10. The order stays the same from run to run as long as the
// same devices are plugged in.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Lists the candidate port names, in scan order: port number n is entry n - 1.
using PortLister = std::function<QStringList()>;

// Compares two system locations with digit runs taken as numbers.
bool PortLocationLess(const QString& a, const QString& b);

// The serial ports the system has, sorted as described above.
QStringList SystemPortNames();

// The lister the program uses on this platform: COM1..COM20 on Windows, the
// sorted system ports elsewhere.
PortLister PlatformPortLister();

// One fixed port, as given on the command line: port number 1 is that port
// and no other number exists.
PortLister NamedPortLister(const QString& name);
