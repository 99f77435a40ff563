// One run of the driver on a board: build the machine, boot the image, play the
// script step by step (each service call through Machine::Call, watchdog
// armed), then let the UARTs drain. Each step's result is decoded the moment it
// returns; the report is built from the run afterwards.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardFiles/BoardFile.h"
#include "Board/SimulatedBoard.h"
#include "Report/Views.h"

namespace sbsim {

struct RunOptions {
  std::string imagePath;
  // Called before each step with the number of steps done and their total.
  std::function<void(size_t done, size_t total)> beforeStep;
  // Simulate every poll one by one instead of skipping a loop's identical polls
  // (MachineOptions::skipIdlePolls); the run and its record are the same.
  bool exact = false;
  // The report marks the pool blocks nothing the driver keeps points to.
  bool strict = false;
  // The debugger of the firmware image's processor, and who learns of the
  // board once it is built (its monitor commands read the devices).
  EmulatorDebugger *debugger = nullptr;
  std::function<void(SimulatedBoard &)> boardMade = nullptr;
};

class Run {
 public:
  Run(const BoardFile &file, RunOptions options);

  // Boots the image and plays the script; false when the image did not load
  // (loadError() says why), in which case nothing ran.
  bool Execute();
  const std::string &loadError() const { return simulated_->machine().loadError(); }

  SimulatedBoard &simulated() { return *simulated_; }
  Machine &machine() { return simulated_->machine(); }
  const BoardFile &file() const { return file_; }
  const RunOptions &options() const { return options_; }

  std::optional<EFI_STATUS> entryStatus;  // nothing: the watchdog stopped the entry
  TimeNs entryStartNs = 0, entryEndNs = 0;
  std::vector<StepView> steps;
  TimeNs scriptEndNs = 0;          // before the UARTs drained
  const void *usbInfo = nullptr;   // the record's address, as GetUsbInfo last returned it
  const void *hcLocations = nullptr;  // the array's address, as GetUsbHcLocations last returned it
  std::optional<uint64_t> debugLevel;  // what the debug-mask protocol reported at the end; nothing: no protocol

 private:
  StepView Play(const Step &step);
  void ReadDebugLevel();
  void CallService(const Step &step, StepView &view);
  std::optional<std::string> Uncallable(const void *entry, const std::string &what);

  const BoardFile &file_;
  RunOptions options_;
  std::unique_ptr<SimulatedBoard> simulated_;
};

// A short title of a step: "call GetGpio pin 0x4005", "install csmUsbTrigger".
std::string StepTitle(const Step &step);

}  // namespace sbsim
