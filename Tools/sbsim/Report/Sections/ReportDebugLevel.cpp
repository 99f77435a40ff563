// The debug level in effect at the end of the run, as the debug-mask protocol
// reports it, and where it came from: the level HOB the board hands over, the
// CMOS bytes 0x7A-0x7D (as the CMOS saw them read), or the build.
#include "Report/Report.h"
#include "Report/ReportFormat.h"
#include "Devices/Cmos.h"

namespace sbsim {
namespace {

constexpr uint8_t kLevelIndex = 0x7A;  // 0x7A (low byte) to 0x7D (high byte)

// The level bytes read from CMOS, in index order; nothing unless all four were read.
std::optional<std::vector<uint8_t>> CmosLevelBytes(SimulatedBoard &board) {
  const Cmos *cmos = board.debug().cmos;
  std::vector<uint8_t> all;
  for (uint8_t index = kLevelIndex; cmos != nullptr && index < kLevelIndex + 4; index++) {
    std::optional<uint8_t> byte = cmos->LastRead(index);
    if (!byte) return std::nullopt;
    all.push_back(*byte);
  }
  if (all.empty()) return std::nullopt;
  return all;
}

class DebugLevelReport final : public ReportSection {
 public:
  explicit DebugLevelReport(Run &run) : level_(run.debugLevel), cmos_(CmosLevelBytes(run.simulated())) {
    if (cmos_) {
      source_ = "cmos";
    } else if (run.file().board.debugLevelHob) {
      source_ = "hob";
    } else if (!level_) {
      source_ = "unknown";
    } else {
      source_ = *level_ != 0 ? "build" : "none";
    }
  }
  void AddText(std::string &out) const override {
    std::string level = level_ ? Format("0x%08llX", static_cast<unsigned long long>(*level_)) : "unknown";
    std::string from;
    if (source_ == "cmos") {
      from = Format("from CMOS 0x7A-0x7D (%02X %02X %02X %02X)", (*cmos_)[0], (*cmos_)[1], (*cmos_)[2], (*cmos_)[3]);
    } else if (source_ == "hob") {
      from = "from the debug-level HOB";
    } else if (source_ == "build") {
      from = "from the build";
    } else if (source_ == "none") {
      from = "from no source";
    } else {
      from = "(the debug-mask protocol is not installed)";
    }
    if (level_ && *level_ == 0) {
      from += ": no debug messages";
    }
    out.append("debug    level ").append(level).append(" ").append(from).append("\n");
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("debugLevel");
    report.Object(Field("level", level_), Field("source", source_), Field("cmosBytes", cmos_));
  }

 private:
  std::optional<uint64_t> level_;
  std::optional<std::vector<uint8_t>> cmos_;
  std::string source_;
};

}  // namespace

std::unique_ptr<ReportSection> DebugLevelSection(Run &run) { return std::make_unique<DebugLevelReport>(run); }

}  // namespace sbsim
