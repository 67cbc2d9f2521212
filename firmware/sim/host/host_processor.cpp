#include "host/host_processor.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hw_access.h"

namespace kxsim {
namespace {

// A RAM-only wait that is woken by events which never lead to an interrupt
// this many times in a row is not going anywhere.
constexpr std::uint64_t kMaxIdleHooks = 50'000'000;

}  // namespace

void HostProcessor::Reset() {
    StopFirmware();
    ie_ = false;
    ipl_ = 0;
    entries_.fill(0);
    dispatches_ = 0;
    nested_ = 0;
    accesses_ = 0;
    ramPoints_ = 0;
    idleHooks_ = 0;
    repeatCount_ = 0;
    repeatLogLen_ = 0;
    impure_ = 0;
    repeatSkipped_ = 0;
    declined_.reset();
    SetInterruptsBetweenRamAccesses(false);
    fwError_.clear();
}

void HostProcessor::SetVector(unsigned vector, Handler h) {
    if (vector >= vectors_.size()) throw SimError("vector " + std::to_string(vector) + " does not exist");
    vectors_[vector] = h;
    handlerCycles_[vector] = 0;
}

void HostProcessor::SetHandlerCycles(unsigned vector, Tick cycles) {
    if (vector >= vectors_.size()) throw SimError("vector " + std::to_string(vector) + " does not exist");
    handlerCycles_[vector] = cycles > 0 ? cycles : 0;
}

void HostProcessor::SetPollRoundCycles(Reg r, Tick cycles) {
    pollRound_[static_cast<std::size_t>(r)] = cycles > kAccessCycles ? cycles : 0;
}

void HostProcessor::SetInterruptsBetweenRamAccesses(bool on) { g_interruptsBetweenRamAccesses = on; }

void HostProcessor::RefuseObservedWrite() { throw SimError("a run condition must not write registers"); }

// ---- interrupts -------------------------------------------------------------------

void HostProcessor::Dispatch() {
    for (;;) {
        if (!ie_) return;
        // The choice depends on nothing but this: while it is what it was when
        // nothing was taken, nothing is taken now either (a handler's own
        // accesses, with its flag still set, come here one after another).
        const Offer offer{chip_.intc.ChoiceInputs(), ipl_};
        if (declined_ && *declined_ == offer) return;
        Irq irq;
        unsigned pri = 0;
        if (!chip_.intc.Best(irq, pri) || pri <= ipl_) {
            declined_ = offer;
            return;
        }
        const unsigned vector = InfoOf(irq).vector;
        if (!chip_.intc.MultiVector())
            throw SimError(std::string("the ") + InfoOf(irq).name +
                           " interrupt was taken with the interrupt controller in single-vector mode (INTCON.MVEC 0)");
        const Handler h = vectors_[vector];
        if (!h) throw SimError("no handler is installed on vector " + std::to_string(vector));
        const unsigned saved = ipl_;
        if (saved > 0) ++nested_;
        ipl_ = pri;
        chip_.intc.NoteTaken(vector, pri);
        ++entries_[vector];
        ++dispatches_;
        ++impure_;
        idleHooks_ = 0;
        {
            // The priority comes back also when the handler is unwound (a
            // failed run, a stopped firmware thread).
            struct Restore {
                unsigned& ipl;
                unsigned saved;
                ~Restore() { ipl = saved; }
            } restore{ipl_, saved};
            const Tick start = run_.Now();
            const Tick nestedBefore = handlerTicks_;
            if (handlerListener_) handlerListener_->HandlerEntered(vector, run_.Now());
            Charge(kInterruptEntryCycles);
            h();
            Tick exit = kInterruptExitCycles;
            if (handlerCycles_[vector] > 0) {
                // Its own cycles come to what the image's handler spends.
                const Tick own = run_.Now() - start - (handlerTicks_ - nestedBefore) + exit;
                if (own < handlerCycles_[vector]) exit += handlerCycles_[vector] - own;
            }
            run_.AdvanceUnserviced(exit);
            handlerTicks_ = nestedBefore + (run_.Now() - start);
            if (handlerListener_) handlerListener_->HandlerLeft(vector, run_.Now());
        }
        run_.CheckService();
    }
}

std::uint32_t HostProcessor::CpuDisable() {
    ++impure_;
    Charge(kCpuOpCycles);
    const std::uint32_t status = (ie_ ? 1u : 0u) | (ipl_ << 10);
    ie_ = false;
    return status;
}

void HostProcessor::CpuRestore(std::uint32_t state) {
    ++impure_;
    Charge(kCpuOpCycles);
    ie_ = (state & 1u) != 0;
    MaybeDispatch();
}

void HostProcessor::CpuEnable() {
    ++impure_;
    Charge(kCpuOpCycles);
    ie_ = true;
    MaybeDispatch();
}

void HostProcessor::WaitHook() {
    ++impure_;
    Charge(kAccessCycles);
    MaybeDispatch();
    const std::uint64_t before = dispatches_;
    if (!ie_ || !chip_.InterruptCanArrive(ipl_))
        throw SimError(
            "the firmware waits on memory that only an interrupt handler can change, and no interrupt can "
            "come: " +
            run_.Describe());
    // Nothing changes the polled memory before the next event: skip to it
    // (or to where the caller wants control back).
    run_.SkipToNextEvent();
    MaybeDispatch();
    if (dispatches_ != before) return;
    if (++idleHooks_ > kMaxIdleHooks)
        throw SimError("the firmware keeps waiting on memory while no interrupt is taken: " + run_.Describe());
    // Woken by a conversion that took no interrupt: the loop comes straight
    // back, charges one access and wakes at the next conversion, and so on
    // until the next event or the caller's time. Those rounds change nothing
    // but time and the access count: make them at once, up to the last
    // conversion before anything else can happen.
    const Tick now = run_.Now();
    const Tick next = chip_.adc.NextCompletion(now);
    if (next == kNever || chip_.adc.NextCompletion(now - 1) != now) return;
    const Tick period = next - now;
    const Tick quiet = run_.QuietUntil();
    if (quiet == kNever || quiet <= next) return;
    auto rounds = static_cast<std::uint64_t>((quiet - 1 - now) / period);
    rounds = std::min(rounds, kMaxIdleHooks - idleHooks_);
    run_.AdvanceUnserviced(static_cast<Tick>(rounds) * period);
    accesses_ += rounds;
    idleHooks_ += rounds;
}

std::uint32_t HostProcessor::PollHook(std::uint32_t most) {
    // The loop reads the same register again every round and does nothing
    // else. Until the next event, the time control goes back to the caller
    // or the register's own next change, every such read returns what the
    // last one did and takes no interrupt: count the rounds without making
    // them, and let the first read that may see something new run as usual.
    ++impure_;
    const auto i = static_cast<std::size_t>(pollReg_);
    const Tick round = i < pollRound_.size() && pollRound_[i] > 0 ? pollRound_[i] : kAccessCycles;
    // Seen from the read: when what it saw may change.
    const bool justRead = pollMark_ == accesses_;
    Tick until = run_.QuietUntil();
    if (justRead) {
        const Tick own = chip_.StableUntil(pollReg_, run_.Now());
        if (own < until) until = own;
    }
    if (round > kAccessCycles && pollRead_ == accesses_) {
        // The rest of this round, after its read (also when an interrupt was
        // taken at the read); an interrupt may come in it, and an event may
        // change what the next read sees.
        const std::uint64_t dispatched = dispatches_;
        Spend(round - kAccessCycles);
        MaybeDispatch();
        if (dispatches_ != dispatched) return 0;
    }
    if (!justRead) return 0;
    const Tick now = run_.Now();
    if (until == kNever || until <= now + round) return 0;
    Tick reads = (until - now - 1) / round;  // the rounds that end before `until`
    if (reads > static_cast<Tick>(most)) reads = static_cast<Tick>(most);
    run_.AdvanceUnserviced(reads * round);
    accesses_ += static_cast<std::uint64_t>(reads);
    pollMark_ = accesses_;
    return static_cast<std::uint32_t>(reads);
}

void HostProcessor::RepeatHook() {
    if (run_.Observing() || !repeatSkip_) return;
    const Tick now = run_.Now();
    if (repeatCount_ == 0) repeatLogLen_ = 0;
    // Every register written since holds what it held before its first write.
    auto asAt = [this](std::uint32_t from) {
        for (std::uint32_t i = from; i < repeatLogLen_; ++i) {
            bool first = true;
            for (std::uint32_t k = from; k < i && first; ++k) first = repeatLog_[k].reg != repeatLog_[i].reg;
            if (!first) continue;
            std::uint32_t last = i;
            for (std::uint32_t k = i + 1; k < repeatLogLen_; ++k)
                if (repeatLog_[k].reg == repeatLog_[i].reg) last = k;
            if (repeatLog_[last].after != repeatLog_[i].before) return false;
        }
        return true;
    };
    for (unsigned k = repeatCount_; k-- > 0;) {
        const RepeatSnap& s = repeatSnaps_[k];
        if (s.impure != impure_) break;  // so are all older ones
        if (!asAt(s.logAt)) continue;
        const Tick period = now - s.at;
        const Tick quiet = run_.QuietUntil();
        if (period > 0 && quiet != kNever && quiet > now + period) {
            const Tick n = (quiet - now - 1) / period;
            run_.AdvanceUnserviced(n * period);
            accesses_ += static_cast<std::uint64_t>(n) * (accesses_ - s.accesses);
            repeatSkipped_ += n * period;
            progress_.store(accesses_, std::memory_order_relaxed);
            progressTick_.store(run_.Now(), std::memory_order_relaxed);
        }
        repeatCount_ = 0;
        repeatLogLen_ = 0;
        break;
    }
    if (repeatCount_ == kRepeatSnaps) {
        const std::uint32_t drop = repeatSnaps_[1].logAt;
        for (unsigned k = 1; k < kRepeatSnaps; ++k) {
            repeatSnaps_[k - 1] = repeatSnaps_[k];
            repeatSnaps_[k - 1].logAt -= drop;
        }
        --repeatCount_;
        for (std::uint32_t i = drop; i < repeatLogLen_; ++i) repeatLog_[i - drop] = repeatLog_[i];
        repeatLogLen_ -= drop;
    }
    repeatSnaps_[repeatCount_++] = {run_.Now(), accesses_, impure_, repeatLogLen_};
}

// ---- the firmware thread and the hand-off -----------------------------------------

void HostProcessor::StartFirmware() {
    if (!entry_) throw SimError("no firmware entry is installed (InstallFirmware)");
    if (fwThread_.joinable()) throw SimError("the firmware is already started");
    fwTurn_ = false;
    fwDone_ = false;
    stopRequested_ = false;
    fwThread_ = std::thread([this] { FirmwareThread(); });
    wdStop_ = false;
    watchdog_ = std::thread([this] { Watchdog(); });
}

void HostProcessor::Watchdog() {
    clockid_t clock;
    if (pthread_getcpuclockid(fwThread_.native_handle(), &clock) != 0) return;
    auto cpuTime = [clock](std::chrono::nanoseconds& t) {
        timespec ts{};
        if (clock_gettime(clock, &ts) != 0) return false;  // the thread has ended
        t = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
        return true;
    };
    std::uint64_t seen = progress_.load(std::memory_order_relaxed);
    std::chrono::nanoseconds since{0};
    if (!cpuTime(since)) return;
    std::unique_lock<std::mutex> lock(wdMu_);
    while (!wdCv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return wdStop_; })) {
        std::chrono::nanoseconds now{0};
        if (!cpuTime(now)) return;
        const std::uint64_t p = progress_.load(std::memory_order_relaxed);
        if (p != seen) {
            seen = p;
            since = now;
        } else if (now - since >= kHangCpuLimit) {
            const Tick t = progressTick_.load(std::memory_order_relaxed);
            std::fprintf(stderr,
                         "simulator: the firmware has used %.1f s of processor time without a register access; "
                         "simulated time stands at tick %lld (%.6f s). It spins on memory alone and cannot be "
                         "stopped: ending the process.\n",
                         std::chrono::duration<double>(now - since).count(), static_cast<long long>(t),
                         TicksToSeconds(t));
            std::fflush(stderr);
            std::_Exit(kHangExitStatus);
        }
    }
}

void HostProcessor::StopWatchdog() {
    if (!watchdog_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(wdMu_);
        wdStop_ = true;
    }
    wdCv_.notify_all();
    watchdog_.join();
}

void HostProcessor::FirmwareThread() {
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return fwTurn_; });
    }
    if (!stopRequested_) {
        try {
            entry_();
            fwError_ = "the firmware's main returned";
        } catch (const FirmwareStop&) {
        } catch (const std::exception& e) {
            fwError_ = e.what();
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    fwDone_ = true;
    fwTurn_ = false;
    cv_.notify_all();
}

void HostProcessor::Run() {
    std::unique_lock<std::mutex> lock(mu_);
    fwTurn_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !fwTurn_; });
}

void HostProcessor::Pause() {
    {
        std::unique_lock<std::mutex> lock(mu_);
        fwTurn_ = false;
        cv_.notify_all();
        cv_.wait(lock, [this] { return fwTurn_; });
    }
    if (stopRequested_) throw FirmwareStop{};
}

void HostProcessor::StopFirmware() {
    StopWatchdog();  // before the thread whose clock it reads goes away
    if (!fwThread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopRequested_ = true;
        fwTurn_ = true;
        cv_.notify_all();
    }
    fwThread_.join();
    stopRequested_ = false;
    fwTurn_ = false;
    fwDone_ = false;
}

}  // namespace kxsim
