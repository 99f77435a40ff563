// Board files with long arrays, for the test and the benchmark of loading them:
// the built-in board with N GPIO pin entries, or with N PCI functions, each
// with a device path of its own.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "BoardFiles/BoardFile.h"

namespace sbsim::testing {

inline std::string BoardWithGpioEntries(size_t entries) {
  nlohmann::ordered_json board = nlohmann::ordered_json::parse(BuiltinBoardText());
  nlohmann::ordered_json gpio = nlohmann::ordered_json::array();
  for (size_t i = 0; i < entries; ++i) {
    gpio.push_back({{"socket", 0}, {"die", 0}, {"pin", i % 256}, {"control", i}});
  }
  board["gpio"] = gpio;
  board["script"] = nlohmann::ordered_json::array();
  return board.dump();
}

inline std::string BoardWithPciFunctions(size_t entries) {
  nlohmann::ordered_json board = nlohmann::ordered_json::parse(BuiltinBoardText());
  nlohmann::ordered_json functions = nlohmann::ordered_json::array();
  for (size_t i = 0; i < entries; ++i) {
    char path[96];
    std::snprintf(path, sizeof path, "PciRoot(0x0)/Pci(0x%zX,0x%zX)/Pci(0x%zX,0x%zX)/Pci(0x%zX,0x%zX)", i % 32,
                  (i / 32) % 8, (i / 256) % 32, (i / 8192) % 8, i / 65536, 0ul);
    functions.push_back(
        {{"segment", 1 + i / 65536}, {"bus", (i / 256) % 256}, {"device", i % 32}, {"function", (i / 32) % 8},
         {"devicePath", path}});
  }
  board["pciFunctions"] = functions;
  board["script"] = nlohmann::ordered_json::array();
  return board.dump();
}

}  // namespace sbsim::testing
