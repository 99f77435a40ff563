/*
 * Reads a map from processor number to APIC ID once per process, picks one processor out of the
 * thread's affinity mask and narrows the mask to it for the object's lifetime. The old mask is
 * saved before the change, and the destructor puts it back only if the change worked. CPUID is
 * read last, so that it describes the processor the thread was moved to.
 */
#include "ProcessorPin.h"

#include <cpuid.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace sbsim {
namespace {

constexpr uint8_t kSocketAndDie = 0x70;

// Processor number → initial APIC ID, as the kernel read them at start-up.
const std::map<int, uint8_t> &InitialApicIds() {
  static std::map<int, uint8_t> ids;
  static std::once_flag read;
  std::call_once(read, [] {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    int processor = -1;
    while (std::getline(cpuinfo, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) {
        continue;
      }
      // The padding between key and colon is cut off, so "processor\t: 3" gives the key
      // "processor".
      std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
      if (key == "processor") {
        processor = std::stoi(line.substr(colon + 1));
      } else if (key == "initial apicid" && processor >= 0) {
        ids[processor] = static_cast<uint8_t>(std::stoul(line.substr(colon + 1)));
      }
    }
  });
  return ids;
}

int ChooseProcessor(const cpu_set_t &allowed, uint8_t apicId) {
  int first = -1;
  int sameDie = -1;
  for (const auto &[processor, id] : InitialApicIds()) {
    if (!CPU_ISSET(processor, &allowed)) {
      continue;
    }
    if (id == apicId) {
      return processor;
    }
    // With apicId 0x12, an ID of 0x15 shares the bits 0x10 and is remembered, but the loop goes on
    // because an exact match may still follow.
    if (sameDie < 0 && (id & kSocketAndDie) == (apicId & kSocketAndDie)) {
      sameDie = processor;
    }
    if (first < 0) {
      first = processor;
    }
  }
  if (sameDie >= 0) {
    return sameDie;
  }
  if (first >= 0) {
    return first;
  }
  // Reached when no allowed processor is in the map, for example when /proc/cpuinfo could not be
  // read.
  for (int processor = 0; processor < CPU_SETSIZE; processor++) {
    if (CPU_ISSET(processor, &allowed)) {
      return processor;
    }
  }
  return -1;
}

}  // namespace

ProcessorPin::ProcessorPin(uint8_t apicId) {
  if (sched_getaffinity(0, sizeof previous_, &previous_) == 0) {
    processor_ = ChooseProcessor(previous_, apicId);
    if (processor_ >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(processor_, &one);
      pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
  }
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  leaf1Ebx_ = ebx;
}

ProcessorPin::~ProcessorPin() {
  if (pinned_) {
    sched_setaffinity(0, sizeof previous_, &previous_);
  }
}

}  // namespace sbsim
