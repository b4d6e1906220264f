#pragma once
// Open ports behind validated handles. A handle names one opening of one port:
// once closed it never names anything again, so a late tick holding an old
// handle gets an error instead of reaching a closed or reused port. Senders
// never block: they only count themselves in and out of a slot.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "midi/midi_device.h"

class HandleTable {
 public:
  static constexpr std::size_t kSlots = 64;

  HandleTable() = default;
  ~HandleTable();  // closes what is still open
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // nullptr when every slot is taken.
  HMIDIOUT Insert(std::unique_ptr<MidiOutPort> port);

  // Runs f(port) while the port cannot be closed under it; INVALHANDLE when
  // `handle` names no open port. An exception from f passes through.
  template <class F>
  MMRESULT With(HMIDIOUT handle, F&& f) {
    Slot* slot = Enter(handle);
    if (slot == nullptr) return MMSYSERR_INVALHANDLE;
    const Use use(*slot);
    return f(*slot->port);
  }

  // Stops new calls on the handle, waits for those in flight, and hands back
  // the port; nullptr when the handle names no open port.
  std::unique_ptr<MidiOutPort> Remove(HMIDIOUT handle);

 private:
  // state: generation in the high 32 bits, then the open flag, the reserved
  // flag (an insert or remove owns the slot) and the count of calls in flight.
  struct Slot {
    std::atomic<std::uint64_t> state{0};
    MidiOutPort* port = nullptr;  // published by the release store that sets `open`
  };

  Slot* Enter(HMIDIOUT handle);
  // The slot `handle` names, its state moved to next(state) while the handle
  // still names the open port there; nullptr when it does not, or when `next`
  // gives nothing.
  template <class Next>
  Slot* Claim(HMIDIOUT handle, std::memory_order success, Next next);
  static void Leave(Slot& slot);

  // Counts the caller out of the slot however its call ends: Remove waits
  // until the count is zero, so a count left raised by a throw would hang it.
  class Use {
   public:
    explicit Use(Slot& slot) : slot_(slot) {}
    ~Use() { Leave(slot_); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Slot& slot_;
  };

  std::array<Slot, kSlots> slots_;
};
