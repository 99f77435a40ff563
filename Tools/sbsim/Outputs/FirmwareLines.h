// Source lines of the firmware image's code, from the line table of its debug
// image (the same link with DWARF kept), and the lcov tracefile of the lines
// the counted blocks ran.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "FirmwareImage/FirmwareCoverage.h"

namespace sbsim {

// Code at offsets [begin, end) of the image stems from this line of file.
struct LineRange {
  uint32_t begin = 0, end = 0;
  std::string file;
  uint32_t line = 0;
};

// The ranges of a line-table dump as `llvm-dwarfdump --debug-line` prints it;
// addresses are made offsets by subtracting the image's base.
std::vector<LineRange> ParseLineTableDump(const std::string &dump, uint64_t imageBase);

// An lcov tracefile: every line the table names, with how often the block that
// holds its code ran (the most of its ranges).
std::string FirmwareTracefile(const std::vector<LineRange> &lines, const BlockCounts &blocks);

}  // namespace sbsim
