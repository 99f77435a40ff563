// Serving gdb on the emulated processor: stops, packets, registers, memory, breakpoints, monitor.
#include "Debugger/GdbStub.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Core/HexText.h"
#include "Debugger/DebuggerHeap.h"
#include "Debugger/X64Registers.h"
#include "Machine/Machine.h"

namespace sbsim {
namespace {

// Lets gdb control a guest run from inside the emulator's hooks. OnCode sees an instruction before
// it executes and decides whether to stop there; Stop then holds the guest still and passes
// packets from NextPacket to Handle until gdb resumes or goes. Positions are instruction counts
// that start at 0 in Attached. Going back means running again: GoBack hands the link a DebugState
// with a goal, a position and the reply owed to gdb, and a run given that state counts up to the
// position. Breakpoints and watchpoints travel in the same state.
constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kInterruptCheckMask = 1023;  // gdb's interrupt byte is looked for every 1024 instructions
constexpr size_t kMaxMemoryPacket = 0x1000;      // bytes of one memory read, well inside the packet size

// The reason is either empty or a complete "key:value;" pair with its semicolon, as the thread
// field follows directly: "swbreak:;" gives "T05swbreak:;thread:01;".
std::string StopReply(const std::string &reason) { return "T05" + reason + "thread:01;"; }

std::string HexNumber(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// "a,b" into two hex numbers.
bool ParsePair(const std::string &text, uint64_t &first, uint64_t &second) {
  size_t comma = text.find(',');
  return comma != std::string::npos && ParseHex(std::string_view(text).substr(0, comma), first) &&
         ParseHex(std::string_view(text).substr(comma + 1), second);
}

bool Contains(const std::vector<uint64_t> &values, uint64_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The signal a fault is reported as.
const char *SignalOf(const Fault &fault) {
  if (fault.kind == FaultKind::Watchdog) return "0e";  // SIGALRM
  if (fault.text.find("invalid instruction") != std::string::npos) return "04";  // SIGILL
  return "0b";  // SIGSEGV
}

// Reads host memory the engine has not mapped (yet): the guest may read any
// memory the host can, and this read neither faults nor lends it to the guest.
bool ReadHost(uint64_t address, void *buffer, size_t size) {
  iovec local{buffer, size};
  iovec remote{reinterpret_cast<void *>(address), size};
  // The kernel does the copy, so an unmapped address comes back as an error instead of a signal in
  // this process. A partial copy counts as a failure too.
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Reads guest-visible memory without changing what the guest has mapped.
bool ReadVisible(uc_engine *uc, uint64_t address, void *buffer, size_t size) {
  return uc_mem_read(uc, address, buffer, size) == UC_ERR_OK || ReadHost(address, buffer, size);
}

}  // namespace

GdbStub::GdbStub(Setup setup, DebugState state) : setup_(std::move(setup)), state_(std::move(state)) {}

void GdbStub::Attached(Emulator &emulator, Machine &machine) {
  DebuggerHeap::Scope heap;
  emulator_ = &emulator;
  machine_ = &machine;
  uc_ = emulator.Engine();
  // Counting starts afresh here, and the position in state_ is measured from this point.
  executed_ = 0;
  // Faults already recorded are not this run's; CallStopping reports just what goes beyond this
  // count.
  faultsSeen_ = machine.recorder().faults.size();
  if (detached_) {
    return;
  }
  // A begin above the end (1, 0) is Unicorn's way to ask for the hook on the whole address space.
  uc_hook_add(uc_, &codeHook_, UC_HOOK_CODE, reinterpret_cast<void *>(&OnCode), this, 1, 0);
  WatchMemory();
}

void GdbStub::Detached(Emulator &) {
  DebuggerHeap::Scope heap;
  Unhook();
  emulator_ = nullptr;
  machine_ = nullptr;
}

// May be called again: codeHook_ is zeroed and memoryHooks_ emptied, so a second call deletes
// nothing twice. Detached and Stop both come here, and after gdb has gone both can happen in one
// run.
void GdbStub::Unhook() {
  if (uc_ == nullptr) {
    return;
  }
  if (codeHook_ != 0) {
    uc_hook_del(uc_, codeHook_);
    codeHook_ = 0;
  }
  for (uc_hook hook : memoryHooks_) {
    uc_hook_del(uc_, hook);
  }
  memoryHooks_.clear();
}

// A watched write is found by comparing the watched bytes before each
// instruction, which also sees what a host function the guest called (a boot
// service, a sibling protocol's member) wrote there; reads take a hook on the
// watched range, and translated code is dropped so that every read from now on
// passes it.
void GdbStub::WatchMemory() {
  for (uc_hook hook : memoryHooks_) {
    uc_hook_del(uc_, hook);
  }
  memoryHooks_.clear();
  watchedBytes_.clear();
  for (const Watchpoint &watch : state_.watchpoints) {
    // Filled for read watchpoints too, though their bytes are not compared, so that index i means
    // the same watchpoint in both lists, as WatchedWrite expects.
    watchedBytes_.push_back(WatchedBytes(watch));
    if (watch.kind == Watchpoint::Kind::Write) {
      continue;
    }
    uc_hook hook = 0;
    // Unicorn's range includes its end, hence the -1: a watch of 8 bytes at 0x1000 hooks 0x1000 to
    // 0x1007.
    if (uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&OnMemory), this, watch.address,
                    watch.address + watch.length - 1) == UC_ERR_OK) {
      memoryHooks_.push_back(hook);
    }
  }
  if (!memoryHooks_.empty()) {
    uc_ctl_flush_tlb(uc_);
  }
}

// The watched bytes as they are now; empty where they cannot be read.
std::vector<uint8_t> GdbStub::WatchedBytes(const Watchpoint &watch) {
  std::vector<uint8_t> bytes(watch.length);
  if (!ReadVisible(uc_, watch.address, bytes.data(), bytes.size())) {
    bytes.clear();
  }
  return bytes;
}

// Whether the watched bytes still read as seen; compared a piece at a time,
// since this runs before every instruction and allocates nothing.
bool GdbStub::Unchanged(const Watchpoint &watch, const std::vector<uint8_t> &seen) {
  uint8_t piece[64];
  for (uint64_t at = 0; at < watch.length; at += sizeof piece) {
    size_t size = static_cast<size_t>(std::min<uint64_t>(sizeof piece, watch.length - at));
    bool readable = ReadVisible(uc_, watch.address + at, piece, size);
    // An empty seen means the bytes could not be read before, so memory that becomes readable or
    // stops being readable counts as changed. That test comes first, which keeps memcmp from
    // running against an empty vector. SetPoint refuses a length of 0, so empty has no second
    // meaning.
    if (readable != !seen.empty() || (readable && std::memcmp(piece, seen.data() + at, size) != 0)) {
      return false;
    }
  }
  return true;
}

// The stop reply of a watched write the last instruction made, if it made one.
std::optional<std::string> GdbStub::WatchedWrite() {
  for (size_t i = 0; i < state_.watchpoints.size() && i < watchedBytes_.size(); i++) {
    const Watchpoint &watch = state_.watchpoints[i];
    if (watch.kind == Watchpoint::Kind::Read) {
      continue;
    }
    if (!Unchanged(watch, watchedBytes_[i])) {
      // The new bytes become the baseline, otherwise the same write would be reported again at the
      // next instruction. Watchpoints further down the list keep their old baseline, so a change
      // there is found by a later call.
      watchedBytes_[i] = WatchedBytes(watch);
      return StopReply(std::string(watch.kind == Watchpoint::Kind::Write ? "watch" : "awatch") + ":" +
                       HexNumber(watch.address) + ";");
    }
  }
  return std::nullopt;
}

bool GdbStub::Breakpoint(uint64_t address) const {
  return Contains(state_.softwareBreakpoints, address) || Contains(state_.hardwareBreakpoints, address);
}

// The port the instruction at address is about to access, if it is an in, out,
// ins or outs.
std::optional<uint16_t> GdbStub::PortAbout(uint64_t address) {
  uint8_t code[4] = {};
  // Four bytes hold two prefixes, the opcode and a port byte. Near the end of mapped memory that
  // read can fail although the instruction is shorter, so two bytes are tried next.
  if (uc_mem_read(uc_, address, code, sizeof code) != UC_ERR_OK &&
      uc_mem_read(uc_, address, code, 2) != UC_ERR_OK) {
    return std::nullopt;
  }
  size_t at = 0;
  // Operand-size and repeat prefixes may precede the opcode. At most two are skipped, so the
  // opcode is at code[2] at the latest and its port byte at code[3], the end of the array.
  while (at < 2 && (code[at] == 0x66 || code[at] == 0xF3 || code[at] == 0xF2)) {
    at++;
  }
  uint8_t opcode = code[at];
  // These forms carry the port in the byte after the opcode: E6 80 writes to port 0x80.
  if (opcode >= 0xE4 && opcode <= 0xE7) {
    return code[at + 1];
  }
  // These forms, the string instructions 6C to 6F among them, take the port from dx, the low 16
  // bits of rdx.
  if ((opcode >= 0xEC && opcode <= 0xEF) || (opcode >= 0x6C && opcode <= 0x6F)) {
    uint64_t dx = 0;
    uc_reg_read(uc_, UC_X86_REG_RDX, &dx);
    return static_cast<uint16_t>(dx);
  }
  return std::nullopt;
}

// Drains the channel without waiting. Bytes other than the interrupt are kept in pending_, where
// NextPacket looks first, so a packet that arrives while the guest runs is not lost. A peer that
// has gone just ends the loop; the waiting read in NextPacket notices it at the next stop.
bool GdbStub::InterruptPending() {
  char buffer[256];
  bool interrupted = false;
  for (long n; (n = setup_.channel->Read(buffer, sizeof buffer, false)) > 0;) {
    for (long i = 0; i < n; i++) {
      if (buffer[i] == '\x03') {
        interrupted = true;
      } else {
        pending_ += buffer[i];
      }
    }
  }
  return interrupted;
}

void GdbStub::OnCode(uc_engine *, uint64_t address, uint32_t, void *self) {
  auto &stub = *static_cast<GdbStub *>(self);
  // The return address is where a call ends, not an instruction of the image.
  if (stub.detached_ || address == stub.emulator_->ReturnAddress()) {
    return;
  }
  DebuggerHeap::Scope heap;
  // n is the number of the instruction about to run, and from here on executed_ is one more.
  // OnMemory therefore subtracts 1 to name the instruction that is making the access.
  uint64_t n = stub.executed_++;
  switch (stub.state_.goal) {
    case DebugState::Goal::StopAt:
      // On the way to a known position breakpoints and watchpoints are passed over, since the
      // reply was settled before the replay began. The goal turns to Run before Stop, so that
      // whatever gdb asks next continues as an ordinary run.
      if (n == stub.state_.position) {
        stub.state_.goal = DebugState::Goal::Run;
        stub.Stop(n, stub.state_.reply);
      }
      return;
    case DebugState::Goal::FindLastHit:
      // The search has come back to the stop it started from. This is tested before looking for
      // hits, because a hit at that position is the one gdb is leaving, not an earlier one.
      if (n >= stub.state_.position) {
        stub.GoBack(true);
      }
      if (!stub.state_.watchpoints.empty()) {
        if (std::optional<std::string> write = stub.WatchedWrite()) {
          // The change shows one instruction late: a write made by instruction 41 is found at n =
          // 42, and 41 is kept as the place to stop.
          stub.lastHit_ = n - 1;  // before the instruction that made the write
          stub.lastHitReply_ = *write;
        }
      }
      // Looked at after the write, so when both occur here the breakpoint at n replaces the write
      // at n - 1 and the later of the two hits is kept.
      if (stub.Breakpoint(address)) {
        stub.lastHit_ = n;
        stub.lastHitReply_ = StopReply(Contains(stub.state_.softwareBreakpoints, address) ? "swbreak:;" : "hwbreak:;");
      }
      return;
    case DebugState::Goal::Run:
      break;
  }
  // The first stop answers no request from gdb, so the empty reply makes Stop send nothing; it
  // just stores one for gdb's '?' packet. Stop sets connected once gdb resumes.
  if (!stub.state_.connected) {
    stub.Stop(n, "");
    return;
  }
  std::string reply;
  // The order of these tests picks the one reason gdb hears when several apply. A read noted by
  // OnMemory during the previous instruction comes first, then a write that instruction made, then
  // the end of a step; a step that lands on a breakpoint is thus reported as a plain step.
  if (stub.watchHit_) {
    reply = *stub.watchHit_;
    stub.watchHit_.reset();
  } else if (std::optional<std::string> write;
             !stub.state_.watchpoints.empty() && (write = stub.WatchedWrite())) {
    reply = *write;
  } else if (stub.stepping_) {
    reply = StopReply("");
  } else if (stub.Breakpoint(address)) {
    reply = StopReply(Contains(stub.state_.softwareBreakpoints, address) ? "swbreak:;" : "hwbreak:;");
  } else if (!stub.state_.portBreakpoints.empty()) {
    if (std::optional<uint16_t> port = stub.PortAbout(address);
        port && std::find(stub.state_.portBreakpoints.begin(), stub.state_.portBreakpoints.end(), *port) !=
                    stub.state_.portBreakpoints.end()) {
      // Sent before the stop reply, because gdb takes console output while it waits for a stop,
      // not after one.
      stub.Console("about to access port " + Hex(*port) + "\n");
      reply = StopReply("");
    }
  }
  // Polling costs a system call, so it happens at n = 0, 1024, 2048 and so on, and just when
  // nothing else stops here. If something does, an interrupt byte stays unread until NextPacket,
  // which ignores it since the guest has stopped already. Signal 02 is SIGINT.
  if (reply.empty() && (n & kInterruptCheckMask) == 0 && stub.InterruptPending()) {
    reply = "T02thread:01;";
  }
  if (!reply.empty()) {
    stub.Stop(n, reply);
  }
}

void GdbStub::OnMemory(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
  auto &stub = *static_cast<GdbStub *>(self);
  if (stub.detached_ || stub.state_.goal == DebugState::Goal::StopAt || type != UC_MEM_READ) {
    return;
  }
  DebuggerHeap::Scope heap;
  for (const Watchpoint &watch : stub.state_.watchpoints) {
    // Skips a read that ends before the watched range or starts after it. An 8-byte read at 0xffc
    // touches a watch on 0x1000, as 0xffc + 8 = 0x1004; the reply then names 0x1000, the larger of
    // the two starts, so the address lies inside the range gdb set.
    if (watch.kind == Watchpoint::Kind::Write || address + static_cast<uint64_t>(size) <= watch.address ||
        address >= watch.address + watch.length) {
      continue;
    }
    const char *name = watch.kind == Watchpoint::Kind::Write  ? "watch"
                       : watch.kind == Watchpoint::Kind::Read ? "rwatch"
                                                              : "awatch";
    std::string reply = StopReply(std::string(name) + ":" + HexNumber(std::max(address, watch.address)) + ";");
    if (stub.state_.goal == DebugState::Goal::FindLastHit) {
      stub.lastHit_ = stub.executed_ - 1;  // stopped before the instruction that made the access
      stub.lastHitReply_ = reply;
    } else {
      // The instruction is still under way here, so the stop waits for OnCode at the next one. A
      // forward run thus stops after the read, while a search goes back to before it.
      stub.watchHit_ = reply;
    }
    return;
  }
}

void GdbStub::CallStopping() {
  if (detached_ || machine_ == nullptr) {
    return;
  }
  DebuggerHeap::Scope heap;
  const std::vector<Fault> &faults = machine_->recorder().faults;
  if (faults.size() <= faultsSeen_) {
    return;
  }
  // Moved on before any return below, so a fault passed during a replay is not taken for a new one
  // later.
  faultsSeen_ = faults.size();
  // A stop at a fault has position executed_, one past the last instruction begun. When the call
  // ends at the fault no instruction with that number follows, so a search started from there has
  // to end here and not in OnCode.
  if (state_.goal == DebugState::Goal::FindLastHit && executed_ >= state_.position) {
    GoBack(true);
  }
  if (state_.goal != DebugState::Goal::Run) {
    return;
  }
  Console(faults.back().text + "\n");
  Stop(executed_, std::string("T") + SignalOf(faults.back()) + "thread:01;");
}

void GdbStub::CallReturned() {
  if (detached_ || emulator_ == nullptr) {
    return;
  }
  DebuggerHeap::Scope heap;
  // OnCode skips the return address, so a breakpoint there, such as gdb sets to finish the
  // outermost function, is checked here.
  bool atBreakpoint = Breakpoint(emulator_->ReturnAddress());
  switch (state_.goal) {
    case DebugState::Goal::StopAt:
      // The return has the position after the last instruction: a call of 500 instructions uses 0
      // to 499 and returns at 500. A replay aimed at 500 therefore ends here.
      if (executed_ == state_.position) {
        state_.goal = DebugState::Goal::Run;
        Stop(executed_, state_.reply);
      }
      return;
    case DebugState::Goal::FindLastHit:
      if (executed_ >= state_.position) {
        GoBack(true);
      }
      if (atBreakpoint) {
        lastHit_ = executed_;
        lastHitReply_ = StopReply("swbreak:;");
      }
      return;
    case DebugState::Goal::Run:
      break;
  }
  // A step over the guest's final return has no next instruction to stop at, so it ends here.
  if (stepping_ || atBreakpoint) {
    uint64_t rax = 0;
    uc_reg_read(uc_, UC_X86_REG_RAX, &rax);
    Console("the call returned " + Hex(rax) + " to the host\n");
    Stop(executed_, StopReply(atBreakpoint ? "swbreak:;" : ""));
  }
}

void GdbStub::Exited(int status) {
  DebuggerHeap::Scope heap;
  if (!detached_ && !exited_) {
    exited_ = true;
    char reply[8];
    // The exit status keeps its low 8 bits: 42 gives "W2a", and so does 0x12a. exited_ lets this
    // go out once.
    std::snprintf(reply, sizeof reply, "W%02x", status & 0xFF);
    Send(reply);
  }
}

// Ends this run: a reverse step replays to the instruction before this stop;
// a reverse continue first replays to find the last hit before it (toLastHit
// while searching means the search is over, and the next run stops there).
void GdbStub::GoBack(bool toLastHit) {
  // Copying the whole state carries the breakpoints, watchpoints and the acknowledgement mode into
  // the next run; just the goal, position and reply are replaced below.
  DebugState next = state_;
  next.connected = true;
  if (state_.goal == DebugState::Goal::FindLastHit) {
    next.goal = DebugState::Goal::StopAt;
    // With no hit found the replay goes to the first instruction and tells gdb that the recorded
    // history begins there.
    next.position = lastHitReply_.empty() ? 0 : lastHit_;
    next.reply = lastHitReply_.empty() ? "T05replaylog:begin;" : lastHitReply_;
  } else if (toLastHit) {
    next.goal = DebugState::Goal::FindLastHit;
    next.position = position_;
  } else {
    next.goal = DebugState::Goal::StopAt;
    // Needs a position above 0; Handle answers a reverse request at 0 itself and does not come
    // here.
    next.position = position_ - 1;
    next.reply = StopReply("");
  }
  setup_.link->Replay(next);
}

// Runs inside the emulator's callback, so the guest stands still until this returns. It returns
// when gdb resumes, detaches or has gone; detached_ then tells the other methods to leave the run
// alone.
void GdbStub::Stop(uint64_t position, const std::string &reply) {
  position_ = position;
  stepping_ = false;
  if (!reply.empty()) {
    lastReply_ = reply;
    Send(reply);
  } else {
    lastReply_ = StopReply("");
  }
  for (;;) {
    std::string packet;
    if (!NextPacket(packet)) {  // gdb has gone: the run goes on to its end
      detached_ = true;
      Unhook();
      return;
    }
    Resume resume = Resume::No;
    std::string answer = Handle(packet, resume);
    // A resume packet gets no answer now: the next stop reply is its answer, so the loop is left
    // before Send.
    if (resume != Resume::No) {
      stepping_ = resume == Resume::Step;
      state_.connected = true;
      return;
    }
    Send(answer);
    // Tested after Send, so that gdb still gets the "OK" for its detach.
    if (detached_) {
      Unhook();
      return;
    }
  }
}

// Uses up pending_ before reading more, and returns at the first complete packet; bytes behind it
// stay for the next call. The acknowledgement goes out here, ahead of the answer Stop sends. A '-'
// asks gdb to send the packet again.
bool GdbStub::NextPacket(std::string &payload) {
  for (;;) {
    while (!pending_.empty()) {
      char byte = pending_.front();
      pending_.erase(0, 1);
      switch (reader_.Feed(byte)) {
        case PacketReader::Event::Packet:
          if (!state_.noAck) {
            setup_.channel->Write("+");
          }
          payload = reader_.Payload();
          return true;
        case PacketReader::Event::BadChecksum:
          setup_.channel->Write("-");
          break;
        case PacketReader::Event::Interrupt:  // already stopped
        case PacketReader::Event::None:
          break;
      }
    }
    char buffer[4096];
    long n = setup_.channel->Read(buffer, sizeof buffer, true);
    if (n < 0) {
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void GdbStub::Send(const std::string &payload) { setup_.channel->Write(FramePacket(payload)); }

void GdbStub::Console(const std::string &text) { Send("O" + HexEncode(text)); }

// Returns the answer to send. An empty one is the protocol's way of saying that a packet is not
// supported, except when resume is set, where Stop sends nothing.
std::string GdbStub::Handle(const std::string &packet, Resume &resume) {
  if (packet.empty()) {
    return "";
  }
  std::string rest = packet.substr(1);
  switch (packet[0]) {
    case '?': return lastReply_;
    case 'g': return Registers();
    case 'G': return SetRegisters(rest);
    case 'p': {
      uint64_t number = 0;
      std::vector<uint8_t> bytes;
      if (!ParseHex(rest, number) || (bytes = ReadX64Register(uc_, number)).empty()) return "E00";
      return HexEncode(bytes.data(), bytes.size());
    }
    case 'P': {
      size_t equals = rest.find('=');
      uint64_t number = 0;
      std::vector<uint8_t> bytes;
      if (equals == std::string::npos || !ParseHex(rest.substr(0, equals), number) ||
          !HexDecode(rest.substr(equals + 1), bytes) || !WriteX64Register(uc_, number, bytes)) {
        return "E00";
      }
      return "OK";
    }
    case 'm': return ReadMemory(rest);
    case 'M': return WriteMemory(rest);
    case 'c':
    case 'C': resume = Resume::Continue; return "";
    case 's':
    case 'S': resume = Resume::Step; return "";
    case 'Z': return SetPoint(rest, true);
    case 'z': return SetPoint(rest, false);
    // There is one thread, 01, so choosing a thread or asking whether it is alive succeeds without
    // a look at the argument.
    case 'H':
    case 'T': return "OK";
    case 'D': detached_ = true; return "OK";
    case 'k': setup_.link->Kill();
    case 'b':
      if (rest == "s" || rest == "c") {
        // Nothing comes before the first instruction, and position_ - 1 in GoBack would wrap
        // around.
        if (position_ == 0) return "T05replaylog:begin;";
        GoBack(rest == "c");
      }
      return "";
    case 'q': return Query(packet);
    case 'Q':
      if (packet == "QStartNoAckMode") {  // acknowledged already; none from now on
        state_.noAck = true;
        return "OK";
      }
      return "";
    case 'v':
      if (packet == "vCont?") return "vCont;c;C;s;S";
      if (packet.rfind("vCont;", 0) == 0) {
        // With one thread the first action decides: "vCont;s:1;c" has 's' at index 6 and steps.
        char action = packet.size() > 6 ? packet[6] : 'c';
        resume = action == 's' || action == 'S' ? Resume::Step : Resume::Continue;
        return "";
      }
      if (packet.rfind("vKill", 0) == 0) {
        // Sent here because the answer Handle returns would go out after the kill.
        Send("OK");
        setup_.link->Kill();
      }
      return "";
    default: return "";
  }
}

std::string GdbStub::Query(const std::string &packet) {
  if (packet.rfind("qSupported", 0) == 0) {
    // PacketSize is hexadecimal. A memory read of kMaxMemoryPacket bytes takes 0x2000 hex digits
    // and so fits in 0x4000.
    return "PacketSize=4000;qXfer:features:read+;qXfer:exec-file:read+;swbreak+;hwbreak+;"
           "ReverseStep+;ReverseContinue+;QStartNoAckMode+;vContSupported+";
  }
  if (packet == "qAttached") return "1";
  if (packet == "qC") return "QC01";
  if (packet == "qfThreadInfo") return "m01";
  if (packet == "qsThreadInfo") return "l";
  if (packet == "qSymbol::") return "OK";
  if (packet == "qOffsets") {
    uint64_t base = machine_ != nullptr && machine_->image() != nullptr
                        ? reinterpret_cast<uint64_t>(machine_->image()->Base())
                        : 0;
    // With the image at 0x10000000 and its first section at 0x1000 gdb is told "TextSeg=10001000",
    // and shifts its symbols to match.
    return "TextSeg=" + HexNumber(base + setup_.firstSectionRva);
  }
  if (packet.rfind("qRcmd,", 0) == 0) {
    std::vector<uint8_t> command;
    if (!HexDecode(packet.substr(6), command)) return "E00";
    return HexEncode(Monitor(std::string(command.begin(), command.end())));
  }
  if (packet.rfind("qXfer:", 0) == 0) {
    // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
    std::vector<std::string> fields;
    size_t from = 6;
    // Cuts at three colons: "qXfer:features:read:target.xml:0,fff" gives "features", "read" and
    // "target.xml", and leaves "0,fff" for Transfer.
    for (int i = 0; i < 3; i++) {
      size_t colon = packet.find(':', from);
      if (colon == std::string::npos) return "E00";
      fields.push_back(packet.substr(from, colon - from));
      from = colon + 1;
    }
    if (fields[1] != "read") return "";
    return Transfer(fields[0], fields[2], packet.substr(from));
  }
  return "";
}

std::string GdbStub::Transfer(const std::string &object, const std::string &annex, const std::string &range) {
  const std::string *data = nullptr;
  if (object == "features" && annex == "target.xml") {
    data = &X64TargetDescription();
  } else if (object == "exec-file") {
    data = &setup_.executable;
  } else {
    return "E00";
  }
  uint64_t offset = 0, length = 0;
  if (!ParsePair(range, offset, length)) return "E00";
  // Also keeps substr from throwing on an offset past the end.
  if (offset >= data->size()) return "l";
  std::string chunk = data->substr(offset, std::min<uint64_t>(length, kMaxMemoryPacket));
  // 'm' promises more and 'l' marks the last piece. Of 5000 bytes the first request gets at most
  // 4096 with 'm', and one at offset 0x1000 gets the other 904 with 'l'.
  return (offset + chunk.size() >= data->size() ? "l" : "m") + chunk;
}

std::string GdbStub::ReadMemory(const std::string &arguments) {
  uint64_t address = 0, length = 0;
  if (!ParsePair(arguments, address, length)) return "E01";
  length = std::min<uint64_t>(length, kMaxMemoryPacket);
  std::vector<uint8_t> bytes;
  while (bytes.size() < length) {
    uint64_t at = address + bytes.size();
    // Reads up to the next page boundary, as readability can change there: 0x20 bytes at 0x1ff0
    // are read as 0x10 and 0x10. If the second page cannot be read, gdb gets the first 0x10 bytes;
    // an error is returned when not even the first piece can be read.
    uint64_t chunk = std::min<uint64_t>(length - bytes.size(), kPage - at % kPage);
    std::vector<uint8_t> part(chunk);
    if (!ReadVisible(uc_, at, part.data(), chunk)) {
      break;
    }
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  if (bytes.empty() && length > 0) return "E14";
  return HexEncode(bytes.data(), bytes.size());
}

// Writes only where the guest may write now: memory of the engine mapped
// writable (the image's data, the stack, pool the guest has touched).
std::string GdbStub::WriteMemory(const std::string &arguments) {
  size_t colon = arguments.find(':');
  uint64_t address = 0, length = 0;
  std::vector<uint8_t> bytes;
  if (colon == std::string::npos || !ParsePair(arguments.substr(0, colon), address, length) ||
      !HexDecode(arguments.substr(colon + 1), bytes) || bytes.size() != length) {
    return "E01";
  }
  uc_mem_region *regions = nullptr;
  uint32_t count = 0;
  if (uc_mem_regions(uc_, &regions, &count) != UC_ERR_OK) return "E14";
  // covered is the first address not yet known to be writable. The regions are not assumed to be
  // sorted, so passes repeat until one adds nothing: for 0x20 bytes at 0x1ff0, with 0x2000-0x2fff
  // listed before 0x1000-0x1fff, the first pass reaches 0x2000 and the second 0x3000. A region's
  // end is inclusive, hence the + 1.
  uint64_t covered = address;
  for (bool grew = true; grew && covered < address + length;) {
    grew = false;
    for (uint32_t i = 0; i < count; i++) {
      if ((regions[i].perms & UC_PROT_WRITE) != 0 && regions[i].begin <= covered && covered <= regions[i].end) {
        covered = regions[i].end + 1;
        grew = true;
      }
    }
  }
  uc_free(regions);
  // The coverage test is needed because uc_mem_write also writes to memory the guest may not
  // write.
  if (covered < address + length || uc_mem_write(uc_, address, bytes.data(), length) != UC_ERR_OK) {
    return "E14";
  }
  return "OK";
}

std::string GdbStub::SetPoint(const std::string &arguments, bool insert) {
  // TYPE,ADDRESS,KIND (KIND: the breakpoint's size, or the watched length)
  if (arguments.size() < 2 || arguments[1] != ',') return "";
  uint64_t address = 0, length = 0;
  if (!ParsePair(arguments.substr(2), address, length)) return "E01";
  auto update = [&](std::vector<uint64_t> &set) {
    // Erasing first keeps one entry per address, however often gdb inserts it.
    std::erase(set, address);
    if (insert) set.push_back(address);
  };
  switch (arguments[0]) {
    case '0': update(state_.softwareBreakpoints); return "OK";
    case '1': update(state_.hardwareBreakpoints); return "OK";
    case '2':
    case '3':
    case '4': {
      if (length == 0) return "E01";
      // Relies on the values of Watchpoint::Kind being the packet's type digits 2, 3 and 4.
      auto kind = static_cast<Watchpoint::Kind>(arguments[0] - '0');
      std::erase_if(state_.watchpoints, [&](const Watchpoint &watch) {
        return watch.kind == kind && watch.address == address && watch.length == length;
      });
      if (insert) state_.watchpoints.push_back({kind, address, length});
      // Comes after the list has changed, as the hooks and the baselines are rebuilt from it in
      // its order.
      WatchMemory();
      return "OK";
    }
    default: return "";
  }
}

std::string GdbStub::Registers() {
  std::string text;
  for (size_t i = 0; i < X64RegisterCount(); i++) {
    std::vector<uint8_t> bytes = ReadX64Register(uc_, i);
    text += HexEncode(bytes.data(), bytes.size());
  }
  return text;
}

std::string GdbStub::SetRegisters(const std::string &hex) {
  std::vector<uint8_t> all;
  if (!HexDecode(hex, all)) return "E00";
  size_t at = 0;
  for (size_t i = 0; i < X64RegisterCount() && at < all.size(); i++) {
    // The packet has no separators, so each register's own size says where the next begins, in the
    // index order Registers writes. A short packet sets the leading registers and leaves the
    // others as they are.
    size_t size = ReadX64Register(uc_, i).size();
    if (at + size > all.size()) break;
    WriteX64Register(uc_, i, std::vector<uint8_t>(all.begin() + at, all.begin() + at + size));
    at += size;
  }
  return "OK";
}

std::string GdbStub::Monitor(const std::string &command) {
  std::string word = command.substr(0, command.find(' '));
  std::string argument = command.size() > word.size() ? command.substr(word.size() + 1) : "";
  if (word == "time") {
    TimeNs now = machine_->clock().Now();
    // The fraction is one digit, cut and not rounded: 1234567 ns prints as 1234.5 us.
    return "virtual time " + std::to_string(now / kNsPerUs) + "." + std::to_string(now % kNsPerUs / 100) +
           " us (" + std::to_string(now) + " ns), instruction " + std::to_string(position_) + "\n";
  }
  if (word == "ports") {
    size_t wanted = argument.empty() ? 10 : std::strtoul(argument.c_str(), nullptr, 0);
    const std::vector<PortAccess> &ports = machine_->recorder().ports;
    std::string text;
    // Starts at the last N entries: of 25 with 10 wanted, at index 15. The comparison keeps the
    // unsigned subtraction from wrapping when there are fewer.
    for (size_t i = ports.size() > wanted ? ports.size() - wanted : 0; i < ports.size(); i++) {
      const PortAccess &access = ports[i];
      text += std::to_string(access.time / kNsPerUs) + " us  " + Hex(access.port) + " " +
              (access.direction == Direction::Read ? "in " : "out") + std::to_string(access.width) + " " +
              Hex(access.value) + "  " + access.device +
              (access.count > 1 ? " (x" + std::to_string(access.count) + ")" : "") + "\n";
    }
    return text.empty() ? "no port accesses yet\n" : text;
  }
  if (word == "break-port" || word == "delete-port") {
    // Base 0 takes both 0x3f8 and 1016.
    uint64_t port = std::strtoul(argument.c_str(), nullptr, 0);
    if (argument.empty() || port > 0xFFFF) return "usage: " + word + " PORT\n";
    std::erase(state_.portBreakpoints, static_cast<uint16_t>(port));
    if (word == "break-port") state_.portBreakpoints.push_back(static_cast<uint16_t>(port));
    return (word == "break-port" ? "stopping before each access to port " : "no longer stopping at port ") +
           Hex(static_cast<uint16_t>(port)) + "\n";
  }
  // Words not handled above go to the host's own monitor, if one is set; when it has no answer
  // either, gdb gets the list of commands.
  if (setup_.monitor) {
    if (std::optional<std::string> answer = setup_.monitor(command)) return *answer;
  }
  return "sbsim monitor commands:\n"
         "  time               virtual time and the instruction count\n"
         "  ports [N]          the last N port accesses (10)\n"
         "  break-port PORT    stop before each in/out of PORT; delete-port PORT undoes it\n"
         "  uart BASE          a UART's registers (0x3f8, 0x2f8)\n"
         "  superio            the Super I/O's state\n";
}

}  // namespace sbsim
