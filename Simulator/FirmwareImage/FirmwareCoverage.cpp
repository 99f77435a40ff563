// Counting the firmware image's basic blocks as they run.
#include "FirmwareImage/FirmwareCoverage.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace sbsim {
namespace {

std::atomic<bool> gOn{false};
std::mutex gMutex;
BlockCounts gBlocks;  // guarded by gMutex

}  // namespace

void StartFirmwareCoverage() {
  std::lock_guard lock(gMutex);
  gBlocks.clear();
  gOn = true;
}

bool FirmwareCoverageOn() { return gOn; }

void AddFirmwareBlocks(const BlockCounts &blocks) {
  std::lock_guard lock(gMutex);
  for (const auto &[offset, run] : blocks) {
    BlockRun &sum = gBlocks[offset];
    sum.size = run.size;
    sum.count += run.count;
  }
}

BlockCounts StopFirmwareCoverage() {
  std::lock_guard lock(gMutex);
  gOn = false;
  return std::exchange(gBlocks, {});
}

}  // namespace sbsim
