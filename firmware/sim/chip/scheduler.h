// The one time-ordered queue of peripheral events. Each peripheral takes
// the event slots it needs with the handlers that run them (Add) and keeps
// them under names of its own; scheduling a slot again moves it. The queue
// is small, so the earliest slot is kept cached and found again by a scan on
// change.
#pragma once

#include <array>
#include <cstdint>

#include "chip/sim_types.h"

namespace kxsim {

// One event slot of one peripheral, as Scheduler::Add handed it out.
class EventSlot {
public:
    explicit constexpr EventSlot(std::uint8_t index) : index_(index) {}
    constexpr int Index() const { return index_; }

private:
    std::uint8_t index_;
};

class Scheduler {
public:
    static constexpr int kMaxSlots = 8;

    // A new slot run by `F(P& owner, Tick at)`, a captureless lambda. Slots
    // keep their handlers across Clear(). Events due at the same tick run in
    // the order their slots were added.
    template <class P, class F>
    EventSlot Add(P& owner, F) {
        if (count_ == kMaxSlots) throw SimError("more than " + std::to_string(kMaxSlots) + " event slots");
        handlers_[count_] = Handler{&owner, [](void* o, Tick t) { F{}(*static_cast<P*>(o), t); }};
        when_[count_] = kNever;
        return EventSlot(static_cast<std::uint8_t>(count_++));
    }
    // Runs every event due at or before `now`, in time order, each at its
    // own time.
    void RunDue(Tick now) {
        while (next_ <= now) {
            const Tick t = next_;
            const Handler& h = handlers_[Pop()];
            h.run(h.owner, t);
        }
    }

    void Clear() {
        when_.fill(kNever);
        next_ = kNever;
        nextSlot_ = 0;
    }
    void Schedule(EventSlot slot, Tick at) {
        when_[slot.Index()] = at;
        Rescan();
    }
    void Cancel(EventSlot slot) {
        if (when_[slot.Index()] == kNever) return;
        when_[slot.Index()] = kNever;
        Rescan();
    }
    bool Armed(EventSlot slot) const { return when_[slot.Index()] != kNever; }
    Tick When(EventSlot slot) const { return when_[slot.Index()]; }
    // Earliest pending event time (kNever when none is pending).
    Tick Next() const { return next_; }

private:
    // Takes the earliest event off the queue; its time is Next() before the call.
    int Pop() {
        const int slot = nextSlot_;
        when_[slot] = kNever;
        Rescan();
        return slot;
    }
    void Rescan() {
        Tick best = kNever;
        int bestSlot = 0;
        // Ties go to the lower slot, so the order of simultaneous events is fixed.
        for (int i = 0; i < count_; ++i) {
            if (when_[i] < best) {
                best = when_[i];
                bestSlot = i;
            }
        }
        next_ = best;
        nextSlot_ = bestSlot;
    }

    struct Handler {
        void* owner = nullptr;
        void (*run)(void*, Tick) = nullptr;
    };
    std::array<Handler, kMaxSlots> handlers_{};
    std::array<Tick, kMaxSlots> when_{};
    int count_ = 0;
    Tick next_ = kNever;
    int nextSlot_ = 0;
};

}  // namespace kxsim
