// The chip's register file: for every register, the handlers its peripheral
// registered (look, read, write), and the watchers that want to hear of a
// write to it. Each peripheral maps its own registers; the bus reaches them
// only through here.
//
//   regs.Map(Reg::PR2, timer, Peek, Write);        // Peek(const T&, Tick), Write(T&, u32, Tick)
//   regs.MapRead(Reg::IC2BUF, ic2, Peek, Read, Write);  // a read with side effects
//   regs.Watch(Reg::PR2, watcher);                 // runs after every write to PR2
//   regs.MarkPlain(Reg::LATB);                     // a write does nothing but store
//
// Handlers are captureless lambdas; they are called through plain function
// pointers, so an access costs one indirect call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "chip/regmap.h"
#include "chip/sim_types.h"

namespace kxsim {

class RegisterFile {
public:
    // A watcher of writes: one per thing that follows several registers.
    using WatcherId = unsigned;
    static constexpr unsigned kMaxWatchers = 8;

    // A write handler that ignores the write (a read-only register).
    struct ReadOnly {
        template <class P>
        void operator()(P&, std::uint32_t, Tick) const {}
    };

    template <class P, class PeekF, class WriteF>
    void Map(Reg r, P& owner, PeekF, WriteF) {
        Entry& e = entries_[Index(r)];
        e.owner = &owner;
        e.peek = [](const void* o, Tick t) -> std::uint32_t { return PeekF{}(*static_cast<const P*>(o), t); };
        e.read = [](void* o, Tick t) -> std::uint32_t { return PeekF{}(*static_cast<const P*>(o), t); };
        e.write = [](void* o, std::uint32_t v, Tick t) { WriteF{}(*static_cast<P*>(o), v, t); };
    }
    // The same for a register whose read has side effects (a buffer that
    // pops): Peek looks without them.
    template <class P, class PeekF, class ReadF, class WriteF>
    void MapRead(Reg r, P& owner, PeekF peek, ReadF, WriteF write) {
        Map(r, owner, peek, write);
        entries_[Index(r)].read = [](void* o, Tick t) -> std::uint32_t { return ReadF{}(*static_cast<P*>(o), t); };
    }

    // A watcher that runs after a write to any of the registers it watches.
    WatcherId AddWatcher(std::function<void(Tick)> onWrite) {
        watchers_[watcherCount_] = std::move(onWrite);
        return watcherCount_++;
    }
    void Watch(WatcherId w, std::initializer_list<Reg> regs) {
        for (Reg r : regs) entries_[Index(r)].watchers |= 1u << w;
    }
    // The register's write handler does nothing but store, and what it
    // stores is exactly what Peek then returns: no other state, no event, no
    // dependence on time.
    void MarkPlain(Reg r) { entries_[Index(r)].plain = true; }
    // A write changes nothing but the register's content (marked plain and
    // watched by no one): a run of such writes that leaves every register as
    // it found it may be left out without anything to show for it.
    bool Plain(Reg r) const {
        const Entry& e = entries_[Index(r)];
        return e.plain && e.watchers == 0;
    }

    // The first register no peripheral has mapped, or Reg::Count.
    Reg FirstUnmapped() const {
        for (int i = 0; i < kRegCount; ++i)
            if (!entries_[i].owner) return static_cast<Reg>(i);
        return Reg::Count;
    }

    std::uint32_t Peek(Reg r, Tick now) const {
        const Entry& e = entries_[Index(r)];
        return e.peek(e.owner, now);
    }
    std::uint32_t Read(Reg r, Tick now) {
        Entry& e = entries_[Index(r)];
        return e.read(e.owner, now);
    }
    void Write(Reg r, std::uint32_t v, Tick now) {
        Entry& e = entries_[Index(r)];
        e.write(e.owner, v, now);
        if (e.watchers != 0) Notify(e.watchers, now);
    }

private:
    struct Entry {
        void* owner = nullptr;
        std::uint32_t (*peek)(const void*, Tick) = nullptr;
        std::uint32_t (*read)(void*, Tick) = nullptr;
        void (*write)(void*, std::uint32_t, Tick) = nullptr;
        std::uint8_t watchers = 0;
        bool plain = false;
    };
    static int Index(Reg r) { return static_cast<int>(r); }
    void Notify(std::uint8_t mask, Tick now) {
        for (unsigned w = 0; w < watcherCount_; ++w)
            if (mask & (1u << w)) watchers_[w](now);
    }

    std::array<Entry, kRegCount> entries_{};
    std::array<std::function<void(Tick)>, kMaxWatchers> watchers_{};
    unsigned watcherCount_ = 0;
};

}  // namespace kxsim
