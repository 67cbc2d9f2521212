// How the port numbers 1..20 of the start-up scan map to the platform's
// serial devices.
//
// On Windows, port number n is COMn. Elsewhere it is the n-th port that Qt
// lists, in scan order: first the ports with a device behind them (USB serial
// adapters, for which the system reports a vendor and a product), then the
// ports that the system lists whether or not hardware is there (/dev/ttyS0,
// ...). Within each group the ports go by their system locations, compared
// as text except that runs of digits compare as numbers, so ttyS2 comes
// before ttyS10. The order stays the same from run to run as long as the same
// devices are plugged in.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One serial port as the system lists it.
struct PortEntry {
    QString location;     // system location: /dev/ttyUSB0, COM3
    QString description;  // what the system calls the device, may be empty
    bool device = false;  // a device is known to be behind it (vendor and product)
};

// Lists the system's serial ports, in any order.
using PortTable = std::function<std::vector<PortEntry>()>;

// Lists the candidate port names, in scan order: port number n is entry n - 1.
using PortLister = std::function<QStringList()>;

// Compares two system locations with digit runs taken as numbers.
bool PortLocationLess(const QString& a, const QString& b);

// The ports of a table in scan order (see above), each location once.
std::vector<PortEntry> ScanOrder(std::vector<PortEntry> ports);

// The serial ports the system has, as Qt reports them.
std::vector<PortEntry> SystemPortTable();

// The locations of a table's ports in scan order.
QStringList ScanNames(const PortTable& table);

// The lister over a table: port number n is the table's n-th port in scan
// order, listed afresh each time.
PortLister ScanLister(PortTable table);

// The lister the program uses on this platform: COM1..COM20 on Windows, the
// system's ports in scan order elsewhere.
PortLister PlatformPortLister();

// One fixed port, as given on the command line: port number 1 is that port
// and no other number exists.
PortLister NamedPortLister(const QString& name);
