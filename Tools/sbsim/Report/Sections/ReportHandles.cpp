// The handle database at the end of the run, and the pool still allocated with
// who allocated each block.
#include "Report/Report.h"

#include <set>

#include "Report/CodeNames.h"
#include "Report/KeptPool.h"
#include "Report/ReportFormat.h"
#include "Services/BootServiceNames.h"

namespace sbsim {
namespace {

// Reports the protocols still installed with the history of their changes, and the pool blocks
// still allocated with the code that allocated them. The pool constructor joins the live
// allocations with the recorded pool changes by sequence number; a block without a matching record
// counts as the machine's own. It then names all stack frames in one pass, so the output methods
// need no Run. Both sections print their text heading even when there is nothing to list.
struct ProtocolView {
  std::string guid, name;
  uint64_t handle = 0;
};

class ProtocolsReport final : public ReportSection {
 public:
  explicit ProtocolsReport(Run &run) : changes_(run.machine().recorder().protocolChanges) {
    for (const HandleInfo &handle : run.machine().boot().Handles()) {
      for (const ProtocolInstance &protocol : handle.protocols) {
        std::string guid = GuidText(protocol.guid);
        // One row for each protocol, so a handle that carries three protocols appears three times
        // with the same number.
        protocols_.push_back({guid, ProtocolName(guid), handle.number});
      }
    }
  }
  void AddText(std::string &out) const override {
    size_t installs = 0;
    // installed counts as 1 or 0, so the sum is the number of installs and the rest are
    // uninstalls: 5 changes with 3 installs leave 2.
    for (const ProtocolChange &change : changes_) installs += change.installed;
    Heading(out, "protocols  " + Count(installs, "install", "installs") + ", " +
                     Count(changes_.size() - installs, "uninstall", "uninstalls"));
    for (const ProtocolView &protocol : protocols_) {
      out += "  handle ";
      AppendRight(out, std::to_string(protocol.handle), 3);
      out += "  ";
      out += UpToNul(protocol.guid);
      out += "  ";
      out += UpToNul(protocol.name);
      out += '\n';
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("protocols");
    report.BeginArray();
    for (const ProtocolView &protocol : protocols_) {
      report.Object(Field("guid", protocol.guid), Field("name", protocol.name), Field("handle", protocol.handle));
    }
    report.EndArray();
    report.Key("protocolChanges");
    report.BeginArray();
    for (const ProtocolChange &change : changes_) {
      std::string guid = GuidText(change.guid);
      report.Object(Field("atUs", JsonMicroseconds(change.time)),
                    Field("action", change.installed ? "installed" : "uninstalled"), Field("guid", guid),
                    Field("name", ProtocolName(guid)), Field("handle", change.handle));
    }
    report.EndArray();
  }

 private:
  std::vector<ProtocolChange> changes_;
  std::vector<ProtocolView> protocols_;
};

struct LiveBlock {
  uint64_t sequence = 0, size = 0;
  uint32_t type = 0;
  // Whether this is set decides more than the time: both output forms use it to tell the image's
  // blocks from the machine's.
  std::optional<TimeNs> time;  // nothing: the machine allocated it, not the image
  std::string caller, phase;
  std::vector<uint64_t> frames;  // the image's return addresses, innermost first
  bool unreferenced = false;  // with --strict: nothing the driver keeps points to it
};

class PoolReport final : public ReportSection {
 public:
  explicit PoolReport(Run &run) {
    const Pool &pool = run.machine().pool();
    badFrees_ = pool.BadFrees();
    // Maps a sequence number to its allocation record. The pointers refer into the recorder's own
    // list, so they are used only within this constructor.
    std::map<uint64_t, const PoolChange *> byImage;
    for (const PoolChange &change : run.machine().recorder().poolChanges) {
      // Changes that are not allocations are skipped, because only the allocation tells who owns a
      // block that is still live.
      if (change.allocated) byImage[change.sequence] = &change;
    }
    // Filled only with the strict option. Without it the set stays empty and unreferenced is false
    // for every block, which then means "not checked".
    std::set<uint64_t> unkept;
    if (run.options().strict) {
      for (const Allocation &allocation : UnkeptAllocations(run.simulated())) unkept.insert(allocation.sequence);
    }
    for (const auto &[address, allocation] : pool.Live()) {
      // Starts as a block of the machine, with no time, phase or frames. A matching record below
      // replaces those values.
      LiveBlock block{allocation.sequence, allocation.size, static_cast<uint32_t>(allocation.type), {}, "machine", "", {}, false};
      if (auto found = byImage.find(allocation.sequence); found != byImage.end()) {
        block.time = found->second->time;
        block.frames = found->second->frames;
        // The innermost frame is preferred; the caller stored in the record is used only when no
        // frames were captured.
        block.caller = CodeAddress(run, block.frames.empty() ? found->second->caller : block.frames.front());
        block.phase = PhaseAt(run, found->second->time);
      }
      block.unreferenced = unkept.contains(allocation.sequence);
      bytes_ += allocation.size;
      live_.push_back(std::move(block));
    }
    strict_ = run.options().strict;
    std::vector<uint64_t> addresses;
    // Collects the frames of all blocks so that one NameCode call covers them. Repeated addresses
    // do no harm, as the maps below keep one entry for each.
    for (const LiveBlock &block : live_) addresses.insert(addresses.end(), block.frames.begin(), block.frames.end());
    names_ = NameCode(run, addresses, CodeKind::ReturnAddress);
    // Every frame gets an address here, named or not, which is why FramesJson can use at() without
    // a check.
    for (const uint64_t address : addresses) codeAddresses_[address] = CodeAddress(run, address);
    // Orders the blocks by allocation, whatever order Live() returned them in.
    std::sort(live_.begin(), live_.end(), [](const LiveBlock &a, const LiveBlock &b) { return a.sequence < b.sequence; });
  }
  void AddText(std::string &out) const override {
    Heading(out, "pool  " + Count(live_.size(), "allocation", "allocations") + " held, " +
                     Count(bytes_, "byte", "bytes") + "; " + Count(badFrees_, "bad free", "bad frees"));
    for (const LiveBlock &block : live_) {
      std::string who = block.time ? block.caller + " during " + block.phase + " at " + Us(*block.time) + " us"
                                   : "the machine (board set-up)";
      std::string chain;
      // Joins the named frames from the innermost outwards, so Inner called by Outer reads "Inner
      // < Outer". Frames without a name are skipped, which means neighbours in the chain need not
      // be direct caller and callee.
      for (uint64_t frame : block.frames) {
        if (auto name = names_.find(frame); name != names_.end()) {
          chain += (chain.empty() ? "" : " < ") + CodeNameText(name->second);
        }
      }
      if (!chain.empty()) who += ", from " + chain;
      out += "  #";
      AppendLeft(out, std::to_string(block.sequence), 5);
      out += ' ';
      AppendRight(out, std::to_string(block.size), 6);
      out += ' ';
      AppendLeft(out, block.size == 1 ? "byte" : "bytes", 5);
      out += "  ";
      AppendLeft(out, UpToNul(MemoryTypeName(block.type)), 22);
      out += "  by ";
      out += UpToNul(who);
      out += block.unreferenced ? "  unreferenced\n" : "\n";
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("pool");
    report.BeginObject();
    report.Member("outstanding", live_.size());
    report.Member("outstandingBytes", bytes_);
    report.Member("badFrees", badFrees_);
    report.Key("live");
    report.BeginArray();
    for (const LiveBlock &block : live_) {
      report.BeginObject();
      report.Member("sequence", block.sequence);
      report.Member("size", block.size);
      report.Member("type", block.type);
      report.Member("typeName", MemoryTypeName(block.type));
      report.Member("byImage", block.time.has_value());
      report.Member("atUs", block.time ? JsonMicroseconds(*block.time) : Json(nullptr));
      report.Key("caller");
      // For the machine's blocks caller holds the placeholder "machine", which is not a code
      // address, so null is written instead.
      block.time ? report.String(block.caller) : report.Null();
      report.Key("phase");
      block.time ? report.String(block.phase) : report.Null();
      // The machine's blocks get no frames key at all. An image block without captured frames gets
      // an empty array.
      if (block.time) {
        report.Key("frames");
        FramesJson(report, block.frames);
      }
      // Written only under the strict option, so a reader can tell "not checked" from "checked and
      // still referenced".
      if (strict_) report.Member("unreferenced", block.unreferenced);
      report.EndObject();
    }
    report.EndArray();
    report.EndObject();
  }

 private:
  // One object a frame: its address and, where the debug information names it,
  // function, offset, file and line.
  void FramesJson(JsonWriter &json, const std::vector<uint64_t> &frames) const {
    json.BeginArray();
    for (uint64_t frame : frames) {
      auto name = names_.find(frame);
      CodeNameJson(json, codeAddresses_.at(frame), name != names_.end() ? &name->second : nullptr);
    }
    json.EndArray();
  }

  std::vector<LiveBlock> live_;
  std::map<uint64_t, CodeName> names_;
  std::map<uint64_t, std::string> codeAddresses_;
  bool strict_ = false;
  uint64_t bytes_ = 0, badFrees_ = 0;
};

}  // namespace

std::unique_ptr<ReportSection> ProtocolsSection(Run &run) { return std::make_unique<ProtocolsReport>(run); }
std::unique_ptr<ReportSection> PoolSection(Run &run) { return std::make_unique<PoolReport>(run); }

}  // namespace sbsim
