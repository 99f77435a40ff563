// The inject campaign: the baseline, each case on the workers, its outcome against the baseline, the table or JSON lines.
#include "Command/Inject.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <utility>
#include <string_view>
#include <vector>

#include "BoardFiles/BoardFile.h"
#include "BoardFiles/Status.h"
#include "Command/InjectCases.h"
#include "Command/Run.h"
#include "Command/Workers.h"
#include "Outputs/JUnit.h"
#include "Outputs/OutputFiles.h"
#include "Report/KeptPool.h"
#include "Report/Report.h"
#include "Report/ReportDiff.h"
#include "Report/ReportFormat.h"

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

// An indent of -1 gives one line, which the JSON lines output relies on. Bytes that are not valid
// UTF-8 are replaced instead of making dump throw.
std::string Dumped(const Json &json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace) + "\n";
}

// What one run of a board showed.
struct RunResult {
  std::string problem;  // the board or the image could not be used: nothing ran
  Json report;
  size_t unkept = 0;  // pool allocations nothing the driver keeps points to
  std::string traceText;
};

// Runs one board from start to end for both the baseline and the cases, so the two differ only by
// the board given. Either problem is set and the rest is empty, or problem is empty and the report
// is filled. The Run is gone on return, so whatever is needed later is copied into the result.
RunResult RunOnce(const Json &board, const InjectOptions &options) {
  RunResult result;
  // The JSON goes back to text and through the board file parser, so a case's board passes the
  // same checks as a file would.
  auto parsed = ParseBoardFile(Dumped(board, -1));
  if (auto *refusal = std::get_if<BoardRefusal>(&parsed)) {
    result.problem = FormatBoardRefusal(options.boardName, *refusal);
    return result;
  }
  const BoardFile &file = std::get<BoardFile>(parsed);
  RunOptions runOptions;
  runOptions.imagePath = options.imagePath;
  runOptions.exact = options.exact;
  std::unique_ptr<Run> run;
  // A board can be refused a second time while it is being built, after its file has parsed; both
  // refusals become the same kind of message.
  try {
    run = std::make_unique<Run>(file, runOptions);
  } catch (const BoardRefusal &refusal) {
    result.problem = FormatBoardRefusal(options.boardName, refusal);
    return result;
  }
  if (!run->Execute()) {
    result.problem = run->loadError();
    return result;
  }
  result.report = ReportJson(BuildReport(*run));
  result.unkept = UnkeptAllocations(run->simulated()).size();
  // With JSON output the trace travels inside the report; for the table it is kept apart as text
  // and printed after the last row.
  if (options.trace && options.json) {
    result.report["trace"] = TraceJson(*run, options.traceFilter);
  } else if (options.trace) {
    result.traceText = TraceText(*run, options.traceFilter);
  }
  return result;
}

// The report without what only says that and where a fault was injected (the
// rule's records, the marks on the calls, the failed call itself) nor where
// this machine keeps its files: what remains differs only if the driver did.
Json Comparable(Json report, const Json &baseline) {
  // If the injected fault names call 7, entry 7 of this report is replaced by entry 7 of the
  // baseline, so the forced failure itself does not count as a difference. Calls after it stay as
  // they are and show how the driver reacted.
  for (const Json &fault : report.value("injectedFaults", Json::array())) {
    const Json &call = fault["call"];
    if (call.is_number() && call.get<size_t>() < baseline["bootServiceCalls"].size()) {
      report["bootServiceCalls"][call.get<size_t>()] = baseline["bootServiceCalls"][call.get<size_t>()];
    }
  }
  report.erase("injectedFaults");
  report.erase("imagePath");
  report.erase("trace");
  for (const char *calls : {"bootServiceCalls", "siblingCalls"}) {
    // Sets the mark on each call, adding it where it was absent, so both sides of a comparison
    // have the same keys.
    for (Json &call : report[calls]) call["injected"] = nullptr;
  }
  return report;
}

// Counts the lines that end an assertion rather than all the recorded ones, so an assertion
// printed over several lines is counted by its ending line.
size_t Assertions(const Json &report) {
  size_t count = 0;
  for (const Json &line : report.value("assertions", Json::array())) {
    count += EndsAssertion(line.value("text", ""));
  }
  return count;
}

// The default values also stand for a case that could not run: it counts as neither faulted nor
// different, and is reported through its problem instead.
struct Outcome {
  Json entryStatus;                       // null: the watchdog stopped the entry
  std::vector<std::string> changedSteps;  // "2 call RefreshUsbInfo": status or result not the baseline's
  std::vector<std::string> faults;        // their kinds
  size_t assertions = 0;
  size_t unkept = 0;
  bool differs = false;
  // Failed assertions and a mere difference from the baseline do not make a case faulted; Failures
  // and the exit status follow the same rule.
  bool Faulted() const { return !faults.empty() || unkept > 0; }
};

Outcome OutcomeOf(const RunResult &run, const RunResult &baseline) {
  const Json &report = run.report;
  Outcome outcome;
  outcome.entryStatus = report["entry"]["status"];
  const Json &steps = report["steps"];
  const Json &before = baseline.report["steps"];
  // Goes up to the longer of the two lists, because a run that reached a resource limit plays
  // fewer steps. With three steps in the baseline and two in the case, step 3 counts as changed.
  for (size_t i = 0; i < std::max(steps.size(), before.size()); ++i) {
    bool same = i < steps.size() && i < before.size() && steps[i]["status"] == before[i]["status"] &&
                steps[i]["result"] == before[i]["result"];
    if (!same) {
      // Takes the title from the baseline where it has the step, so a step the case did not reach
      // is still named.
      const Json &step = i < before.size() ? before[i] : steps[i];
      outcome.changedSteps.push_back(std::to_string(i + 1) + " " + step.value("title", ""));
    }
  }
  for (const Json &fault : report["faults"]) outcome.faults.push_back(fault.value("kind", ""));
  outcome.assertions = Assertions(report);
  outcome.unkept = run.unkept;
  // The baseline goes through the same reduction against itself, so fields removed or blanked in
  // the case's report are not seen as differences.
  Json base = Comparable(baseline.report, baseline.report);
  outcome.differs = DiffReports(base, Comparable(report, baseline.report), 0).total > 0;
  return outcome;
}

Json OutcomeJson(const Outcome &outcome) {
  return Json{{"entryStatus", outcome.entryStatus},
              {"changedSteps", outcome.changedSteps},
              {"faults", outcome.faults},
              {"assertions", outcome.assertions},
              {"unkeptAllocations", outcome.unkept},
              {"differsFromBaseline", outcome.differs}};
}

// Joins "1" and "3" with a comma into "1,3"; an empty list gives the placeholder, so a table
// column is not left blank.
std::string Joined(const std::vector<std::string> &items, const char *separator, const char *none) {
  if (items.empty()) return none;
  std::string text;
  for (const std::string &item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// Shared by the header and the rows, so a width changed here moves both. The widths are minimums:
// a longer text is not cut but pushes the later columns to the right.
constexpr const char *kRowFormat = "%5s  %-56s %-16s %-8s %-16s %-16s %-13s %-6s %-7s %-6s %s\n";

std::string Row(size_t number, const InjectionCase &injection, const Outcome &outcome) {
  std::vector<std::string> steps;
  // The table has room for the numbers only, so "2 call RefreshUsbInfo" is cut at its first blank
  // to "2".
  for (const std::string &step : outcome.changedSteps) steps.push_back(step.substr(0, step.find(' ')));
  char line[512];
  // The strings made in these arguments live until the whole call has ended, so their c_str()
  // pointers hold while the line is formatted.
  std::snprintf(line, sizeof line, kRowFormat, std::to_string(number).c_str(), CaseTitle(injection).c_str(),
                injection.caller.c_str(), injection.phase.c_str(), StatusName(injection.status).c_str(),
                outcome.entryStatus.is_string() ? outcome.entryStatus.get<std::string>().c_str() : "(stopped)",
                Joined(steps, ",", "-").c_str(), outcome.faults.empty() ? "-" : std::to_string(outcome.faults.size()).c_str(),
                std::to_string(outcome.assertions).c_str(), std::to_string(outcome.unkept).c_str(),
                outcome.differs ? "yes" : "no");
  return line;
}

std::string Header() {
  char line[512];
  std::snprintf(line, sizeof line, kRowFormat, "case", "call", "caller", "phase", "injected", "entry", "steps",
                "faults", "asserts", "unkept", "differs");
  return line;
}

// "003-AllocatePool-3-OutOfResources.json"
std::string CaseFileName(size_t number, const InjectionCase &injection) {
  char prefix[16];
  // Padding to three digits keeps the files in case order when sorted by name, up to case 999.
  std::snprintf(prefix, sizeof prefix, "%03zu", number);
  return std::string(prefix) + "-" + injection.call + "-" + std::to_string(injection.nth) + "-" +
         StatusName(injection.status) + ".json";
}

// The list is empty exactly when Outcome::Faulted() is false, so a JUnit case fails when its job
// ends with status 1. The two must change together.
std::vector<std::string> Failures(const Outcome &outcome) {
  std::vector<std::string> failures;
  for (const std::string &kind : outcome.faults) failures.push_back("fault recorded: " + kind);
  if (outcome.unkept > 0) {
    failures.push_back(Count(outcome.unkept, "pool allocation", "pool allocations") +
                       " left that nothing the driver keeps points to");
  }
  return failures;
}

// Calls with more than one failing status are one call of several cases.
size_t FailableCallCount(const std::vector<InjectionCase> &cases) {
  std::set<std::pair<std::string, uint64_t>> calls;
  // The set drops repeats of the same name and number: the third AllocatePool with two failing
  // statuses gives two cases but one call.
  for (const InjectionCase &injection : cases) calls.insert({injection.call, injection.nth});
  return calls.size();
}

}  // namespace

int InjectCampaign(const InjectOptions &options, std::ostream &out, std::ostream &err) {
  // Exceptions are turned off, so bad JSON comes back as a discarded value.
  Json board = Json::parse(options.boardText, nullptr, false);
  if (board.is_discarded() || !board.is_object()) {
    // The text is parsed again by the board file parser only to get its message. The fallback text
    // covers a text which that parser accepts though it is not a JSON object.
    auto parsed = ParseBoardFile(options.boardText);
    err << "sbsim: "
        << (std::holds_alternative<BoardRefusal>(parsed)
                ? FormatBoardRefusal(options.boardName, std::get<BoardRefusal>(parsed))
                : options.boardName + ": not a board file")
        << "\n";
    return 2;
  }
  RunResult baseline = RunOnce(board, options);
  if (!baseline.problem.empty()) {
    err << "sbsim: " << baseline.problem << "\n";
    return 2;
  }
  // The cases come from what the baseline did, so a call that is made only after some other
  // failure gets no case.
  const std::vector<InjectionCase> cases = FailableCalls(baseline.report);
  if (options.saveDir) {
    std::error_code error;
    // Made before the first case runs, so an unusable directory ends the campaign at once. A
    // directory that already exists is no error.
    std::filesystem::create_directories(*options.saveDir, error);
    if (error) {
      err << "sbsim: --save " << *options.saveDir << ": " << error.message() << "\n";
      return 2;
    }
  }

  // Sized in advance and indexed by case, so each job writes only its own elements and nothing is
  // moved while jobs run.
  std::vector<Outcome> outcomes(cases.size());
  std::vector<JUnitCase> junit(cases.size());
  std::vector<std::string> traces(cases.size());
  std::vector<std::string> problems;
  if (!options.json) {
    out << "baseline: entry "
        << (baseline.report["entry"]["status"].is_string() ? baseline.report["entry"]["status"].get<std::string>()
                                                            : "(stopped)")
        << ", " << Count(FailableCallCount(cases), "call", "calls") << " that can fail, "
        << Count(cases.size(), "case", "cases") << "\n\n"
        << Header();
  }
  // The first function runs a case and returns its text; the second writes it. Only the second
  // touches out, err and problems, so the jobs themselves share no stream.
  RunInOrder(
      cases.size(), options.jobs,
      [&](size_t i) {
        auto started = std::chrono::steady_clock::now();
        Json caseBoard = CaseBoard(board, cases[i]);
        RunResult run = RunOnce(caseBoard, options);
        JobOutput output;
        junit[i].name = CaseTitle(cases[i]) + " " + StatusName(cases[i].status);
        // Returns before an outcome is stored, so the case has no row and no saved board file, and
        // its JUnit case carries an error rather than a failure.
        if (!run.problem.empty()) {
          output.status = 2;
          output.err = "sbsim: case " + std::to_string(i + 1) + ": " + run.problem + "\n";
          junit[i].error = run.problem;
          return output;
        }
        outcomes[i] = OutcomeOf(run, baseline);
        junit[i].failures = Failures(outcomes[i]);
        junit[i].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        output.status = outcomes[i].Faulted() ? 1 : 0;
        // Held back until all the rows are out, so that a trace does not split the table.
        traces[i] = std::move(run.traceText);
        if (options.saveDir) {
          std::string path = (std::filesystem::path(*options.saveDir) / CaseFileName(i + 1, cases[i])).string();
          std::ofstream file(path);
          file << Dumped(caseBoard, 2);
          // The stream is tested after the write, so a file that could not be opened is caught
          // here too. The case keeps its own status, but the message makes the campaign end with
          // 2.
          if (!file) output.err = "sbsim: --save: cannot write " + path + "\n";
        }
        if (options.json) {
          // The report is moved into the line, so this has to come after OutcomeOf, which reads
          // it.
          Json line{{"case", i + 1},
                    {"injected", CaseRule(cases[i])},
                    {"caller", cases[i].caller},
                    {"phase", cases[i].phase},
                    {"outcome", OutcomeJson(outcomes[i])},
                    {"report", std::move(run.report)}};
          output.out = Dumped(line, -1);
        } else {
          output.out = Row(i + 1, cases[i], outcomes[i]);
        }
        return output;
      },
      [&](size_t, const JobOutput &output) {
        out << output.out;
        err << output.err;
        // Keeps each message as a mark that something could not be used; whether the list is empty
        // decides the exit status at the end.
        if (!output.err.empty()) problems.push_back(output.err);
      });

  size_t differing = 0, faulted = 0, leaking = 0, asserting = 0;
  for (const Outcome &outcome : outcomes) {
    // Each bool adds 0 or 1. A case with a fault and with unkept pool counts under both, so
    // faulted and leaking may sum to more than the number of cases. The summary goes to err with
    // JSON output, which leaves only JSON lines for the cases on out.
    differing += outcome.differs;
    faulted += !outcome.faults.empty();
    leaking += outcome.unkept > 0;
    asserting += outcome.assertions > 0;
  }
  if (!options.json && options.trace) {
    for (size_t i = 0; i < cases.size(); ++i) {
      out << "\n==> case " << i + 1 << ": " << CaseTitle(cases[i]) << " " << StatusName(cases[i].status)
          << " <==\nport trace\n"
          << traces[i];
    }
  }
  (options.json ? err : out) << (options.json ? "" : "\n") << "inject: " << Count(cases.size(), "case", "cases")
                             << " run, each failing one call of the baseline; " << differing
                             << " differ from the baseline; faults in " << faulted << ", pool left unreferenced in "
                             << leaking << ", failed assertions in " << asserting << "\n";
  // Written before the problems are looked at, so the file also appears when some cases could not
  // run.
  if (options.junitPath) {
    if (auto problem = WriteOutputFiles({{"--junit", *options.junitPath, JUnitXml(junit)}}, out)) {
      err << "sbsim: " << *problem << "\n";
      return 2;
    }
  }
  // An unusable case or file outranks a recorded fault: with both, the status is 2 and not 1.
  if (!problems.empty()) {
    return 2;
  }
  return faulted + leaking > 0 ? 1 : 0;
}

}  // namespace sbsim
