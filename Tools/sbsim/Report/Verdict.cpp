// Whether a run passed: its faults and, with --strict, assertions, breakpoints, the entry status and pool left.
#include "Report/Verdict.h"

#include "Report/DeviceViews.h"
#include "Report/KeptPool.h"
#include "Report/ReportFormat.h"
#include "BoardFiles/Status.h"

namespace sbsim {

// Faults are checked in both modes; everything after the early return applies to strict only. The
// checks add up, so one run can give several sentences, in the order tested here.
std::vector<std::string> RunFailures(Run &run, bool strict) {
  std::vector<std::string> failures;
  const Recorder &recorder = run.machine().recorder();
  if (!recorder.faults.empty()) {
    failures.push_back(Count(recorder.faults.size(), "fault", "faults") + " recorded");
  }
  if (!strict) {
    return failures;
  }
  std::vector<std::string> assertions;
  for (const ConsoleLine &line : AssertionLines(run.simulated())) {
    if (EndsAssertion(line.text)) assertions.push_back(line.text);
  }
  if (!assertions.empty()) {
    // Only the first assertion's text is quoted; the rest are just counted.
    failures.push_back(Count(assertions.size(), "failed assertion", "failed assertions") + ", the first: " +
                       assertions.front());
  } else if (recorder.breakpoints > 0) {
    // Breakpoints are reported only when no failed assertion was found, so a run with both gets
    // the assertion sentence alone.
    failures.push_back(Count(recorder.breakpoints, "breakpoint", "breakpoints") + " taken");
  }
  // A missing entry status adds no sentence here. EFI_ERROR is true only for codes with the top
  // bit set, so UEFI warning codes pass.
  if (run.entryStatus && EFI_ERROR(*run.entryStatus)) {
    failures.push_back("the entry returned " + StatusName(*run.entryStatus));
  }
  std::vector<Allocation> unkept = UnkeptAllocations(run.simulated());
  if (!unkept.empty()) {
    // The sentence gives the total size of the allocations, and the sequence number of the first
    // one as a place to start looking.
    size_t bytes = 0;
    for (const Allocation &allocation : unkept) bytes += allocation.size;
    failures.push_back(Count(unkept.size(), "pool allocation", "pool allocations") + " (" +
                       Count(bytes, "byte", "bytes") + ", the first allocation " +
                       std::to_string(unkept.front().sequence) + ") left that nothing the driver keeps points to");
  }
  return failures;
}

}  // namespace sbsim
