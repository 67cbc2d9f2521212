// The device end of the serial line on the PC: a pseudo-terminal in raw mode.
// An I/O thread reads what the viewer sends and queues it for the
// simulation; the simulation's transmitted bytes are written to the master
// without ever blocking the simulation.
//
// A viewer may close and reopen the port at any time. We keep a descriptor
// of the slave side open ourselves, so its last close is never a hang-up for
// the master, and the master stays usable. Bytes that nobody reads pile up in
// the terminal's input queue; once that holds more than a few frames the
// stale part is discarded, as on a line with no listener, so a viewer that
// opens the port later starts with live frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxprog {

class PtyBridge {
public:
    // Opens the pair and sets the slave to raw mode; throws std::runtime_error
    // with the failing call's message.
    PtyBridge();
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    const std::string& SlavePath() const { return slavePath_; }

    // Starts the reading thread.
    void Start();
    // Stops and joins it (also done by the destructor).
    void Stop();

    // Appends up to `max` of the bytes received so far, oldest first.
    void TakeReceived(std::vector<std::uint8_t>& out, std::size_t max = SIZE_MAX);
    // Waits up to `micros` for received bytes; true when some are waiting.
    bool WaitReceived(long micros);

    // Writes to the master; what the terminal cannot take now is dropped.
    void Send(const std::uint8_t* data, std::size_t n);

    std::uint64_t Sent() const { return sent_; }
    std::uint64_t DroppedFull() const { return droppedFull_; }
    std::uint64_t DiscardedStale() const { return discardedStale_; }
    std::uint64_t Received() const { return received_.load(); }

    // Bytes waiting in the terminal's input queue (sent, not yet read).
    int Unread() const;

    // Bytes the input queue may hold before the stale ones are discarded.
    static constexpr int kStaleLimit = 2048;
    // Received bytes held for the simulation at most; beyond that the reading
    // thread leaves them in the terminal, whose writer then waits, as a PC's
    // serial driver holds back what the line cannot carry yet.
    static constexpr std::size_t kRxBacklog = 4096;

private:
    void ReadLoop();

    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::uint8_t> rx_;

    std::uint64_t sent_ = 0, droppedFull_ = 0, discardedStale_ = 0;
    std::atomic<std::uint64_t> received_{0};
};

}  // namespace kxprog
