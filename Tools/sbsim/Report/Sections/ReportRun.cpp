// The run itself: board, image, the entry's status and time; and, last, the
// virtual time the whole run took.
#include "Report/Report.h"
#include "Report/ReportFormat.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

// A virtual time with a unit that keeps it short.
std::string Duration(TimeNs ns) {
  if (ns >= kNsPerSecond) return Format("%.3f s", static_cast<double>(ns) / kNsPerSecond);
  // Milliseconds start at 10 ms, not at 1 ms: 12,345,678 ns reads "12.346 ms", while 9,999,999 ns
  // is still given in microseconds.
  if (ns >= 10 * kNsPerMs) return Format("%.3f ms", static_cast<double>(ns) / kNsPerMs);
  return Us(ns) + " us";
}

// What ended an entry that did not return: the last fault recorded by then.
std::string StopText(Run &run) {
  const std::vector<Fault> &faults = run.machine().recorder().faults;
  // Walks from the newest fault to the oldest and takes the first one that is not later than the
  // end of the entry. With faults at 100 and 300 ns and an entry that ended at 200 ns, the one at
  // 100 is chosen.
  for (auto fault = faults.rbegin(); fault != faults.rend(); ++fault) {
    if (fault->time <= run.entryEndNs) {
      // The explicit std::string is what lets the second literal be joined to the kind name with
      // +.
      return fault->kind == FaultKind::Watchdog ? "stopped by the watchdog"
                                                 : std::string("stopped by a ") + FaultKindName(fault->kind);
    }
  }
  // Reached when no fault was recorded up to the end of the entry.
  return "stopped";
}

class RunReport final : public ReportSection {
 public:
  explicit RunReport(Run &run)
      : board_(run.file().board.name),
        imagePath_(run.options().imagePath),
        entryStatus_(run.entryStatus),
        entryStartNs_(run.entryStartNs),
        entryNs_(run.entryEndNs - run.entryStartNs),
        entryText_(run.entryStatus ? StatusName(*run.entryStatus) : StopText(run)) {
    // The kind is optional; without one the image is reported as "none", although the path from
    // the options is still shown.
    std::optional<ImageKind> kind = run.machine().LoadedImageKind();
    image_ = kind ? ImageKindName(*kind) : "none";
  }
  void AddText(std::string &out) const override {
    out.append("board    ").append(UpToNul(board_)).append("\n");
    out.append("image    ").append(UpToNul(image_)).append("  ").append(UpToNul(imagePath_)).append("\n");
    out.append("entry    ").append(UpToNul(entryText_)).append("  took ").append(UpToNul(Duration(entryNs_))).append("\n");
  }
  void AddJson(JsonWriter &report) const override {
    report.Member("board", board_);
    report.Member("image", image_);
    report.Member("imagePath", imagePath_);
    report.Key("entry");
    report.Object(Field("status", StatusJson(entryStatus_)), Field("atUs", JsonMicroseconds(entryStartNs_)),
                  Field("virtualUs", JsonMicroseconds(entryNs_)));
  }

 private:
  std::string board_, image_, imagePath_;
  // Unset when the entry did not return. entryText_ then says what stopped it, while the JSON form
  // passes the unset status on to StatusJson.
  std::optional<EFI_STATUS> entryStatus_;
  TimeNs entryStartNs_, entryNs_;
  std::string entryText_;
};

class TotalsReport final : public ReportSection {
 public:
  // Reads the clock once at construction, so the text and JSON forms show the same time however
  // late they are written.
  explicit TotalsReport(Run &run) : virtualNs_(run.machine().clock().Now()) {}
  void AddText(std::string &out) const override { out += "\nvirtual time  " + Duration(virtualNs_) + "\n"; }
  void AddJson(JsonWriter &report) const override { report.Member("virtualUs", JsonMicroseconds(virtualNs_)); }

 private:
  TimeNs virtualNs_;
};

}  // namespace

std::unique_ptr<ReportSection> RunSection(Run &run) { return std::make_unique<RunReport>(run); }
std::unique_ptr<ReportSection> TotalsSection(Run &run) { return std::make_unique<TotalsReport>(run); }

}  // namespace sbsim
