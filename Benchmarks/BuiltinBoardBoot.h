// What the boot benchmarks share: the built-in board as `sbsim run` boots it,
// with or without the disable-policy step, and one boot the way the command
// does it (build the machine, boot the image, play the script, build the report
// model; rendering it is measured on its own).
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "BoardFiles/BoardFile.h"
#include "Report/Report.h"
#include "Command/Run.h"

namespace sbbench {

inline const std::string kHostImage = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so";

// The built-in board; without the disable-policy step, whose 200 ms pulse is the
// longest busy wait of its script.
inline sbsim::BoardFile BuiltinBoardFile(bool withDisablePolicy) {
  sbsim::BoardFile file = sbsim::BuiltinBoard();
  if (!withDisablePolicy) {
    std::erase_if(file.script, [](const sbsim::Step &step) {
      return step.kind == sbsim::Step::Kind::Call && step.service == sbsim::Service::ApplyUsbDisablePolicy;
    });
  }
  return file;
}

inline sbsim::RunOptions HostImageRun() {
  sbsim::RunOptions options;
  options.imagePath = kHostImage;
  return options;
}

// A finished run and its report model, which reads the run while it renders.
struct Booted {
  std::unique_ptr<sbsim::Run> run;
  sbsim::Report report;
};

// One boot as `sbsim run` does it, up to the report model; nothing when the
// image did not load.
inline std::optional<Booted> BootAndReport(const sbsim::BoardFile &file, const sbsim::RunOptions &options) {
  auto run = std::make_unique<sbsim::Run>(file, options);
  if (!run->Execute()) {
    return std::nullopt;
  }
  sbsim::Report report = sbsim::BuildReport(*run);
  return Booted{std::move(run), std::move(report)};
}

// One boot as `sbsim run --json` makes it, the report's JSON line included
// (its length in `bytes`); nothing, and the benchmark skipped, when the image
// did not load.
inline std::optional<Booted> BootToJsonLine(benchmark::State &state, const sbsim::BoardFile &file, size_t &bytes) {
  std::optional<Booted> booted = BootAndReport(file, HostImageRun());
  if (!booted) {
    state.SkipWithError("the host image did not load");
    return std::nullopt;
  }
  std::string line = sbsim::ReportJsonText(booted->report, -1);
  bytes = line.size();
  benchmark::DoNotOptimize(line);
  return booted;
}

// How long rendering the built-in board's report model takes, apart from the boot.
template <typename Render>
void RenderingTime(benchmark::State &state, Render render) {
  std::optional<Booted> booted = BootAndReport(BuiltinBoardFile(true), HostImageRun());
  if (!booted) {
    state.SkipWithError("the host image did not load");
    return;
  }
  for (auto _ : state) {
    std::string text = render(booted->report);
    benchmark::DoNotOptimize(text);
  }
}

// Boots per second of host time, the virtual time of each boot, and how many
// waiting loops had their polls skipped and how many polls that skipped.
// exact: every poll simulated, as with `sbsim run --exact`.
inline void BootsPerSecond(benchmark::State &state, const sbsim::BoardFile &file, bool exact = false) {
  sbsim::RunOptions options = HostImageRun();
  options.exact = exact;
  double virtualNs = 0;
  double skippedLoops = 0;
  double skippedPolls = 0;
  for (auto _ : state) {
    std::optional<Booted> booted = BootAndReport(file, options);
    if (!booted) {
      state.SkipWithError("the host image did not load");
      return;
    }
    virtualNs = static_cast<double>(booted->run->machine().clock().Now());
    skippedLoops = static_cast<double>(booted->run->machine().SkippedLoops());
    skippedPolls = static_cast<double>(booted->run->machine().SkippedPolls());
    benchmark::DoNotOptimize(booted);
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["virtual ms/boot"] = virtualNs / 1e6;
  state.counters["skipped loops/boot"] = skippedLoops;
  state.counters["skipped polls/boot"] = skippedPolls;
}

}  // namespace sbbench
