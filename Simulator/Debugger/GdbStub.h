// A gdb remote-serial-protocol server on the emulated processor that runs the
// firmware image. It counts every guest instruction of the run and stops
// before one when the user asks: the first instruction of the entry, a
// breakpoint (software and hardware alike), the instruction after a watched
// access, a single step, an interrupt from gdb, an instruction about to touch
// a watched port, a fault or the watchdog ending a call, and a call returning
// to the host while stepping. Going back is a replay (Replay.h): the stub ends
// its run with the position to stop at, and the next run stops there.
//
// gdb learns the image by itself: the executable is the debug image beside
// the firmware image (its DWARF, same code), relocated to the load address
// through qOffsets. Memory is read and written as the guest may; registers
// are the x86-64 set of X64Registers.h.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Debugger/DebugState.h"
#include "Debugger/GdbChannel.h"
#include "Debugger/GdbPackets.h"
#include "Debugger/Replay.h"
#include "FirmwareImage/Emulator.h"

namespace sbsim {

class GdbStub final : public EmulatorDebugger {
 public:
  struct Setup {
    GdbChannel *channel = nullptr;
    ReplayLink *link = nullptr;
    std::string executable;        // the file gdb reads the image's symbols from
    uint32_t firstSectionRva = 0;  // where the lowest section of the image lies
    // Extra monitor commands (a device's registers): the answer, or nothing
    // when the command is not one of them.
    std::function<std::optional<std::string>(const std::string &command)> monitor;
  };

  GdbStub(Setup setup, DebugState state);

  void Attached(Emulator &emulator, Machine &machine) override;
  void Detached(Emulator &emulator) override;
  void CallStopping() override;
  void CallReturned() override;

  // The run has ended with this exit status: gdb is told.
  void Exited(int status);

 private:
  static void OnCode(uc_engine *uc, uint64_t address, uint32_t size, void *self);
  static void OnMemory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);

  bool Breakpoint(uint64_t address) const;
  std::vector<uint8_t> WatchedBytes(const Watchpoint &watch);
  bool Unchanged(const Watchpoint &watch, const std::vector<uint8_t> &seen);
  std::optional<std::string> WatchedWrite();
  std::optional<uint16_t> PortAbout(uint64_t address);
  bool InterruptPending();
  void WatchMemory();
  void Unhook();

  // Stops here: sends reply (none for the first stop, which gdb asks for) and
  // serves gdb until it resumes.
  void Stop(uint64_t position, const std::string &reply);
  bool NextPacket(std::string &payload);
  void Send(const std::string &payload);
  void Console(const std::string &text);
  enum class Resume { No, Continue, Step };
  std::string Handle(const std::string &packet, Resume &resume);
  std::string Query(const std::string &packet);
  std::string Monitor(const std::string &command);
  std::string Transfer(const std::string &object, const std::string &annex, const std::string &range);
  std::string ReadMemory(const std::string &arguments);
  std::string WriteMemory(const std::string &arguments);
  std::string SetPoint(const std::string &arguments, bool insert);
  std::string Registers();
  std::string SetRegisters(const std::string &hex);
  [[noreturn]] void GoBack(bool toLastHit);

  Setup setup_;
  DebugState state_;
  Emulator *emulator_ = nullptr;
  Machine *machine_ = nullptr;
  uc_engine *uc_ = nullptr;
  uc_hook codeHook_ = 0;
  std::vector<uc_hook> memoryHooks_;
  std::vector<std::vector<uint8_t>> watchedBytes_;  // of each watchpoint, as last seen
  PacketReader reader_;
  std::string pending_;   // bytes read but not yet framed
  uint64_t executed_ = 0; // guest instructions begun in this run
  uint64_t position_ = 0; // of the last stop
  std::string lastReply_ = "S05";
  bool stepping_ = false;
  bool detached_ = false;
  bool exited_ = false;
  size_t faultsSeen_ = 0;
  std::optional<std::string> watchHit_;  // the stop reply of a watched access by the instruction running
  uint64_t lastHit_ = 0;                 // FindLastHit: the last hit found so far
  std::string lastHitReply_;
};

}  // namespace sbsim
