// Virtual time in the JSON outputs: microseconds, whole where they are whole.
#pragma once
#include <nlohmann/json.hpp>

#include "Core/Clock.h"

namespace sbsim {

inline nlohmann::ordered_json JsonMicroseconds(TimeNs ns) {
  if (ns % kNsPerUs == 0) {
    return ns / kNsPerUs;
  }
  return static_cast<double>(ns) / kNsPerUs;
}

}  // namespace sbsim
