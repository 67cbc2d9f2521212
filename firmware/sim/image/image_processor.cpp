#include "image/image_processor.h"

#include <cstdio>
#include <cstring>

#include "clock_config.h"
#include "hex_loader.h"
#include "memory_map.h"
#include "timing.h"

namespace kxsim {
namespace {

constexpr std::uint32_t kKseg1 = 0xA0000000u;
constexpr std::uint32_t kBmxconPhys = 0x1F882000u;  // and its CLR/SET/INV companions
constexpr std::uint32_t kBmxWsDrm = 1u << 6;
constexpr std::uint32_t kStatusIE = 1u << 0, kStatusEXL = 1u << 1, kStatusERL = 1u << 2;

std::string Seconds(Tick t) {
    char b[32];
    std::snprintf(b, sizeof b, "%g s", TicksToSeconds(t));
    return b;
}

}  // namespace

ImageProcessor::ImageProcessor(Chip& chip, Bus& bus, RunControl& run)
    : chip_(chip), bus_(bus), run_(run), core_(std::make_unique<kxcpu::M4kCore>(*this)) {
    Reset();
}

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::Load(const std::string& hexPath) {
    auto image = std::make_unique<kxcpu::FlashImage>();
    const kxcpu::HexResult r = kxcpu::LoadIntelHexFile(hexPath, *image);
    if (!r.ok) throw SimError(r.error);
    const std::uint32_t words[4] = {image->DevCfg(0), image->DevCfg(1), image->DevCfg(2), image->DevCfg(3)};
    const kxcpu::ClockConfig clock = kxcpu::DeriveClock(words);
    if (!clock.ok) throw SimError(hexPath + ": " + clock.error);
    // The peripheral models count in ticks of a 40 MHz peripheral clock, and
    // the core's cycles are those ticks.
    if (clock.sysclkHz != kTicksPerSecond || clock.pbclkHz != kTicksPerSecond)
        throw SimError(hexPath + ": the configuration words give a " + std::to_string(clock.sysclkHz) +
                       " Hz system clock and a " + std::to_string(clock.pbclkHz) +
                       " Hz peripheral clock; the simulated chip runs both at 40 MHz only");
    core_->Flash() = *image;
    core_->FlashChanged();
    std::string elf = hexPath;
    if (elf.size() > 4 && elf.compare(elf.size() - 4, 4, ".hex") == 0) elf.replace(elf.size() - 4, 4, ".elf");
    if (elf == hexPath || !syms_.Load(elf)) syms_ = kxcpu::ElfSymbols();
    loaded_ = true;
}

void ImageProcessor::Reset() {
    core_->Reset();
    std::memset(core_->Ram(), kRamFill, kxcpu::kRamSize);
    // At 40 MHz the flash needs no wait state on this part; RAM has one
    // until start-up clears BMXCON.BMXWSDRM.
    core_->SetFlashWaitStates(0);
    core_->SetRamWaitStates(1);
    core_->StopOnException(true);
    started_ = false;
    paused_ = false;
    stepNext_ = false;
    debugStopped_ = false;
    faulted_ = false;
    failure_.clear();
    busError_.clear();
    entries_.fill(0);
    nested_ = 0;
    profile_.fill(VectorProfile{});
    depth_ = 0;
    offeredVector_ = 0;
    offeredSince_ = 0;
    rxPending_ = false;
    rxSince_ = rxWorst_ = 0;
    liveAt_ = 0;
    offerValid_ = false;
    idleSeen_ = idleStuck_ = false;
}

std::string ImageProcessor::Where(std::uint32_t pc) const {
    const std::string name = syms_.Describe(pc);
    return name.empty() ? HexWord(pc) : HexWord(pc) + " (" + name + ")";
}

bool ImageProcessor::InterruptsEnabled() const {
    return (core_->Status() & (kStatusIE | kStatusEXL | kStatusERL)) == kStatusIE;
}

unsigned ImageProcessor::CurrentPriority() const { return (core_->Status() >> 10) & 0x3F; }

unsigned ImageProcessor::StackHighWater() const {
    const std::uint32_t top = syms_.Find("_stack_top"), bottom = syms_.Find("_bss_end");
    if (top == 0 || bottom == 0 || top <= bottom) return 0;
    const std::uint8_t* ram = const_cast<kxcpu::M4kCore&>(*core_).Ram();
    const std::uint32_t lo = bottom & 0x1FFFFFFFu, hi = top & 0x1FFFFFFFu;
    if (hi > kxcpu::kRamSize) return 0;
    for (std::uint32_t a = lo; a < hi; ++a)
        if (ram[a] != kRamFill) return hi - a;
    return 0;
}

bool ImageProcessor::InterruptCanCome() const {
    if (!InterruptsEnabled()) return false;
    const unsigned p = CurrentPriority();
    if (chip_.InterruptCanArrive(p)) return true;
    // Count runs on by itself: the match comes, once round at the latest.
    return chip_.intc.Enabled(Irq::CoreTimer) && chip_.intc.Priority(Irq::CoreTimer) > p;
}

void ImageProcessor::IdleToNextWake() {
    const std::uint64_t timer = core_->TimerMatch();
    const Tick now = run_.Now();
    // A match in the cycles of the wait itself has come already: its
    // request is made below, and time stays where it is.
    if (timer > static_cast<std::uint64_t>(now)) {
        if (timer <= static_cast<std::uint64_t>(run_.NextStop()))
            run_.Advance(static_cast<Tick>(timer) - now);
        else
            run_.SkipToNextEvent();
    }
    core_->AddCycles(static_cast<std::uint64_t>(run_.Now()) - core_->Cycles());
    core_->RaiseTimerIfDue();
}

void ImageProcessor::FailRunaway(const std::string& what, bool interruptsCome) {
    Fail("the image has run away: " + what +
         (interruptsCome ? "; only its interrupt handlers run (" : "; no interrupt can come (") + run_.Describe() +
         ")\n" + core_->Dump());
}

bool ImageProcessor::LoopCanEnd(std::uint32_t head, std::uint64_t state) {
    if (!InterruptCanCome()) return false;
    // An interrupt can come, but the program outside its handlers must not
    // stand in the same place for ever: a handler may end the loop (by
    // changing what it reads), and then it leaves or its state moves on.
    if (depth_ != 0) return true;
    const std::uint64_t now = core_->Cycles();
    if (!idleSeen_ || head != idleHead_ || state != idleState_) {
        idleSeen_ = true;
        idleHead_ = head;
        idleState_ = state;
        idleSince_ = now;
        return true;
    }
    if (now - idleSince_ < static_cast<std::uint64_t>(runawaySpan_)) return true;
    idleStuck_ = true;
    return false;
}

void ImageProcessor::Fail(const std::string& why) {
    failure_ = why;
    faulted_ = true;
    core_->RequestStop();
}

void ImageProcessor::Offer() {
    const InterruptController& ic = chip_.intc;
    // What the offer depends on; the same as at the last offer, the offer
    // and its bookkeeping are the same too.
    const InterruptController::Choice key = ic.ChoiceInputs();
    if (offerValid_ && InterruptController::SameChoice(key, lastOffer_)) return;
    lastOffer_ = key;
    offerValid_ = true;
    Irq irq;
    unsigned priority = 0;
    unsigned vector = 0;
    if (ic.Best(irq, priority)) {
        vector = chip_.intc.MultiVector() ? InfoOf(irq).vector : 0;
        core_->OfferInterrupt(priority, vector);
    } else {
        priority = 0;
        core_->OfferInterrupt(0, 0);
    }
    const std::uint64_t now = core_->Cycles();
    const unsigned offered = priority > 0 ? vector + 1 : 0;
    if (offered != offeredVector_) {
        offeredVector_ = offered;
        offeredSince_ = now;
    }
    const bool rx = chip_.intc.Flag(Irq::U1Rx) && chip_.intc.Enabled(Irq::U1Rx);
    if (rx && !rxPending_) rxSince_ = now;
    rxPending_ = rx;
}

void ImageProcessor::Run() {
    if (!loaded_) {
        failure_ = "no image is loaded";
        return;
    }
    paused_ = false;
    // The core's cycles are the machine's ticks; time that passed outside a
    // run (before the start, say) is idle time for the core.
    const Tick now = run_.Now();
    if (now > static_cast<Tick>(core_->Cycles())) {
        core_->AddCycles(static_cast<std::uint64_t>(now) - core_->Cycles());
        liveAt_ = core_->Cycles();
    }
    if (held_ && !stepNext_) return;
    Offer();
    if (stepNext_) {
        stepNext_ = false;
        RunStep();
        return;
    }
    while (!paused_ && !held_ && failure_.empty()) {
        Tick stop = run_.NextStop();
        const Tick at = static_cast<Tick>(core_->Cycles());
        const Tick quietEnd = static_cast<Tick>(liveAt_) + runawaySpan_;
        if (quietEnd < stop) stop = quietEnd;
        const kxcpu::StopReason why = core_->Run(static_cast<std::uint64_t>(stop > at ? stop : at + 1));
        CatchUp();
        Offer();
        if (!failure_.empty()) break;
        if (InterruptCanCome()) liveAt_ = core_->Cycles();
        switch (why) {
            case kxcpu::StopReason::Limit:
                if (core_->Cycles() >= liveAt_ + static_cast<std::uint64_t>(runawaySpan_))
                    FailRunaway("it ran for " + Seconds(runawaySpan_) +
                                " without touching a register of the chip or taking an interrupt, now at " +
                                Where(core_->Pc()));
                break;
            case kxcpu::StopReason::Wait:
                // Nothing runs until an interrupt is taken: time jumps from
                // event to event until one is.
                while (!core_->InterruptPending() && !paused_) {
                    if (!InterruptCanCome()) {
                        FailRunaway("it waits for an interrupt at " + Where(core_->Pc() - 4));
                        break;
                    }
                    IdleToNextWake();
                    Offer();
                }
                liveAt_ = core_->Cycles();
                break;
            case kxcpu::StopReason::Runaway: {
                const auto& l = core_->RunawayLoop();
                const std::string loop =
                    l.head == l.branch ? "the branch to itself at " + Where(l.head)
                                       : "the loop from " + Where(l.head) + " to the branch at " + Where(l.branch);
                const std::string round = " (" + std::to_string(l.instructions) + " instructions, " +
                                          std::to_string(l.cycles) + " cycles a round)";
                if (idleStuck_)
                    FailRunaway("it has stood for " + Seconds(runawaySpan_) + " in " + loop + round +
                                    ", which repeats itself exactly and reads no register of the chip",
                                true);
                else
                    FailRunaway("it spins in " + loop + round +
                                ", which repeats itself exactly and reads no register of the chip");
                break;
            }
            case kxcpu::StopReason::Debug:
                held_ = true;
                debugStopped_ = true;
                break;
            case kxcpu::StopReason::Exception:
            case kxcpu::StopReason::DebugBreak:
            case kxcpu::StopReason::Unmodelled: FailOn(why); break;
        }
    }
}

void ImageProcessor::FailOn(kxcpu::StopReason why) {
    switch (why) {
        case kxcpu::StopReason::Exception: {
            const auto& e = core_->LastException();
            std::string what = std::string("the image took an exception it does not handle: ") +
                               kxcpu::ExcName(e.code) + " at " + Where(e.pc);
            if (e.code == kxcpu::ExcCode::AdEL || e.code == kxcpu::ExcCode::AdES)
                what += ", address " + HexWord(e.badVAddr);
            if (!busError_.empty()) what += " (" + busError_ + ")";
            Fail(what + "\n" + core_->Dump());
            break;
        }
        case kxcpu::StopReason::DebugBreak:
            Fail("the image reached a debug breakpoint (sdbbp) at " + Where(core_->Pc() - 4) + "\n" + core_->Dump());
            break;
        case kxcpu::StopReason::Unmodelled:
            Fail("the image jumped to " + Where(core_->Pc()) + ", an odd address (MIPS16e is not modelled)\n" +
                 core_->Dump());
            break;
        default: break;
    }
}

void ImageProcessor::RunStep() {
    const kxcpu::StopReason why = core_->Step();
    CatchUp();
    Offer();
    // The debugger moves the program on: the runaway watch starts afresh.
    liveAt_ = core_->Cycles();
    idleSeen_ = false;
    switch (why) {
        case kxcpu::StopReason::Debug: debugStopped_ = true; break;
        case kxcpu::StopReason::Wait:
            // The core sleeps until an interrupt is due; without one that can
            // come it stays after the wait (the next run says so).
            while (!core_->InterruptPending() && !paused_ && InterruptCanCome()) {
                IdleToNextWake();
                Offer();
            }
            liveAt_ = core_->Cycles();
            break;
        case kxcpu::StopReason::Exception:
        case kxcpu::StopReason::DebugBreak:
        case kxcpu::StopReason::Unmodelled: FailOn(why); break;
        default: break;
    }
    held_ = true;
}

std::string ImageProcessor::DebugRefusal(std::uint32_t pa) const {
    Reg reg;
    AccessKind kind;
    if (!DecodeAddress(kKseg1 | (pa & ~3u), reg, kind)) return HexWord(kKseg1 | (pa & ~3u)) + ": no register there";
    if (kind != AccessKind::Write)
        return HexWord(kKseg1 | (pa & ~3u)) + " is a CLR/SET/INV companion of " + RegName(reg) +
               ", which only takes writes";
    if (reg == Reg::U1RXREG) return "reading U1RXREG would take a byte from the receive buffer";
    if (reg == Reg::IC2BUF) return "reading IC2BUF would take a capture from its buffer";
    return {};
}

bool ImageProcessor::DebugRead(std::uint32_t va, std::uint32_t len, std::vector<std::uint8_t>& out, std::string& why) {
    out.clear();
    out.reserve(len);
    for (std::uint32_t i = 0; i < len; ++i) {
        const std::uint32_t a = va + i;
        std::uint32_t pa = 0;
        if (!kxcpu::KernelToPhysical(a, pa)) {
            why = HexWord(a) + ": outside KSEG0 and KSEG1, nothing of this chip is there";
            return false;
        }
        switch (kxcpu::RegionOf(pa)) {
            case kxcpu::Region::Ram: out.push_back(core_->Ram()[pa]); break;
            case kxcpu::Region::Flash:
            case kxcpu::Region::Boot: out.push_back(*core_->Flash().At(pa)); break;
            case kxcpu::Region::Sfr: {
                why = DebugRefusal(pa);
                if (!why.empty()) return false;
                const std::uint32_t w = bus_.Peek32(kKseg1 | (pa & ~3u), run_.Now());
                out.push_back(static_cast<std::uint8_t>(w >> (8 * (pa & 3u))));
                break;
            }
            default: why = HexWord(a) + ": no memory there"; return false;
        }
    }
    return true;
}

bool ImageProcessor::DebugWrite(std::uint32_t va, const std::uint8_t* data, std::uint32_t len, std::string& why) {
    // Every byte is checked before any is written.
    for (std::uint32_t i = 0; i < len; ++i) {
        const std::uint32_t a = va + i;
        std::uint32_t pa = 0;
        if (!kxcpu::KernelToPhysical(a, pa)) {
            why = HexWord(a) + ": outside KSEG0 and KSEG1, nothing of this chip is there";
            return false;
        }
        const kxcpu::Region r = kxcpu::RegionOf(pa);
        if (r == kxcpu::Region::None) {
            why = HexWord(a) + ": no memory there";
            return false;
        }
        if (r == kxcpu::Region::Boot && pa >= kxcpu::kConfigWordsPhys) {
            why = HexWord(a) + ": the configuration words are read when the image is loaded and stay as loaded";
            return false;
        }
        if (r == kxcpu::Region::Sfr) {
            Reg reg;
            AccessKind kind;
            if (!DecodeAddress(kKseg1 | (pa & ~3u), reg, kind)) {
                why = HexWord(kKseg1 | (pa & ~3u)) + ": no register there";
                return false;
            }
            const bool whole = (pa & 3u) == 0 && len - i >= 4;
            if (kind != AccessKind::Write && !whole) {
                why = HexWord(kKseg1 | (pa & ~3u)) + ": a CLR/SET/INV companion takes whole words only";
                return false;
            }
            if (whole) i += 3;
        }
    }
    const Tick now = run_.Now();
    for (std::uint32_t i = 0; i < len;) {
        std::uint32_t pa = 0;
        kxcpu::KernelToPhysical(va + i, pa);
        switch (kxcpu::RegionOf(pa)) {
            case kxcpu::Region::Ram:
                core_->Ram()[pa] = data[i];
                ++i;
                break;
            case kxcpu::Region::Flash:
            case kxcpu::Region::Boot:
                core_->WriteFlash(pa, &data[i], 1);
                ++i;
                break;
            default:
                try {
                    if ((pa & 3u) == 0 && len - i >= 4) {
                        std::uint32_t w;
                        std::memcpy(&w, &data[i], 4);
                        bus_.Write32(kKseg1 | pa, w, now);
                        i += 4;
                    } else {
                        bus_.Write8(kKseg1 | pa, data[i], now);
                        ++i;
                    }
                } catch (const SimError& e) {
                    why = e.what();
                    return false;
                }
                if ((pa & ~0xFu) == kBmxconPhys)
                    core_->SetRamWaitStates((bus_.Peek32(kKseg1 | kBmxconPhys, now) & kBmxWsDrm) != 0 ? 1 : 0);
                Offer();
                break;
        }
    }
    return true;
}

void ImageProcessor::Pause() {
    paused_ = true;
    core_->RequestStop();
}

kxcpu::SfrAccess ImageProcessor::SfrRead(std::uint32_t pa, unsigned size) {
    CatchUp();
    liveAt_ = core_->Cycles();
    if (depth_ == 0) idleSeen_ = false;
    std::uint32_t v = 0;
    Reg reg = Reg::Count;
    try {
        v = bus_.Read32(kKseg1 | (pa & ~3u), run_.Now(), reg);
    } catch (const SimError& e) {
        busError_ = e.what();
        return {false, 0, 0};
    }
    v >>= 8 * (pa & 3u);
    if (size < 4) v &= (1u << (8 * size)) - 1;
    Offer();
    const Tick next = run_.NextStop();
    core_->LimitTo(static_cast<std::uint64_t>(next));
    // Registers that change only at events (U1STA but for RIDLE, which
    // falls when the next character's start bit begins; IC2CON, whose
    // captures come with the comparator's events) may be read again without
    // a new access until then; every other one may change at any time
    // (timers, the converter's results).
    const Tick now = run_.Now();
    const Tick until = chip_.StableUntil(reg, now);
    return {true, v, 0, until > now ? static_cast<std::uint64_t>(until) : 0};
}

kxcpu::SfrAccess ImageProcessor::SfrWrite(std::uint32_t pa, unsigned size, std::uint32_t value) {
    CatchUp();
    liveAt_ = core_->Cycles();
    if (depth_ == 0) idleSeen_ = false;
    const Tick now = run_.Now();
    kxcpu::SfrAccess done;
    try {
        if (size == 4) {
            Reg reg;
            bus_.Write32(kKseg1 | pa, value, now, reg, done.before);
            // A write the core may leave out of a stretch it repeats: one that
            // only stores, while no run condition looks at every access.
            if (bus_.Repeatable(reg) && !run_.Watching()) {
                done.plain = true;
                done.after = chip_.Peek(reg, now);
            }
        } else {
            for (unsigned i = 0; i < size; ++i)
                bus_.Write8(kKseg1 | (pa + i), static_cast<std::uint8_t>(value >> (8 * i)), now);
        }
    } catch (const SimError& e) {
        busError_ = e.what();
        return {false, 0, 0};
    }
    if ((pa & ~0xFu) == kBmxconPhys)
        core_->SetRamWaitStates((bus_.Peek32(kKseg1 | kBmxconPhys, now) & kBmxWsDrm) != 0 ? 1 : 0);
    Offer();
    core_->LimitTo(static_cast<std::uint64_t>(run_.NextStop()));
    return done;
}

void ImageProcessor::CoreTimerRequest() {
    // The core timer is the interrupt controller's source 0 (IFS0 bit 0,
    // priority from IPC0), offered to the core like any other.
    CatchUp();
    chip_.intc.Raise(Irq::CoreTimer);
    Offer();
}

void ImageProcessor::InterruptTaken(unsigned ripl, unsigned vector) {
    chip_.intc.NoteTaken(vector, ripl);
    if (handlerListener_) handlerListener_->HandlerEntered(vector, static_cast<Tick>(core_->Cycles()));
    liveAt_ = core_->Cycles();
    vector &= 63;
    ++entries_[vector];
    if (CurrentPriority() > 0) ++nested_;
    const std::uint64_t now = core_->Cycles();
    VectorProfile& p = profile_[vector];
    ++p.entries;
    // Until the vector's first instruction: the entry itself is charged
    // after this call.
    const std::uint64_t latency =
        (offeredVector_ == vector + 1 ? now - offeredSince_ : 0) + kxcpu::timing::kExceptionEntry;
    p.latencySum += latency;
    if (latency > p.maxLatency) p.maxLatency = latency;
    if (rxPending_ && InfoOf(Irq::U1Rx).vector == vector) {
        const std::uint64_t delay = now - rxSince_ + kxcpu::timing::kExceptionEntry;
        if (delay > rxWorst_) rxWorst_ = delay;
        rxPending_ = false;
    }
    if (depth_ < active_.size()) active_[depth_++] = Active{vector, now, 0};
    // The next request is new from here on.
    offeredVector_ = 0;
    offerValid_ = false;
}

void ImageProcessor::ExceptionReturned() {
    if (depth_ == 0) return;
    const Active a = active_[--depth_];
    const std::uint64_t total = core_->Cycles() - a.start;
    const std::uint64_t own = total - a.nested;
    VectorProfile& p = profile_[a.vector];
    p.cycles += own;
    if (own > p.maxCycles) p.maxCycles = own;
    if (depth_ > 0) active_[depth_ - 1].nested += total;
    if (handlerListener_) handlerListener_->HandlerLeft(a.vector, static_cast<Tick>(core_->Cycles()));
}

}  // namespace kxsim
