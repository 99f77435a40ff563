// Which basic blocks of the firmware image ran, and how often, summed over every
// boot while counting is on. Blocks are keyed by their offset in the image, so
// counts of copies loaded at different addresses add up; the debug information
// beside the shipped image maps them to source lines.
#pragma once
#include <cstdint>
#include <map>

namespace sbsim {

struct BlockRun {
  uint32_t size = 0;    // bytes of code in the block
  uint64_t count = 0;   // how often it ran
};
using BlockCounts = std::map<uint32_t, BlockRun>;  // by the block's offset in the image

// From now on every firmware image loaded counts the blocks it runs.
void StartFirmwareCoverage();
// Whether blocks are being counted.
bool FirmwareCoverageOn();
// Adds a boot's counts (called as a firmware image is released).
void AddFirmwareBlocks(const BlockCounts &blocks);
// The counts since the start; counting stops.
BlockCounts StopFirmwareCoverage();

}  // namespace sbsim
