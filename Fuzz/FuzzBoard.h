// What the harnesses that boot the host image share: the image's path, the
// one place a finding is reported, the board every harness starts from, and
// the hand-over of the image's coverage to libFuzzer.
//
// Each boot loads a fresh image copy and unloads it again. AddressSanitizer
// keeps a few kilobytes of bookkeeping for every copy's globals, so a fuzzer's
// memory grows by that much a boot: libFuzzer's default limit of 2 GB is
// reached after some half a million boots.
#pragma once
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Board/SimulatedBoard.h"

namespace sbfuzz {

inline std::string ImagePath() { return std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so"; }

// A finding: says what was seen and aborts, so that libFuzzer keeps the input
// and the corpus runner fails.
[[noreturn]] inline void Finding(const std::string &what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Every fault the machine recorded is a finding: the harnesses provoke none.
inline void ExpectNoFaults(const sbsim::Recorder &recorder) {
  if (!recorder.faults.empty()) {
    Finding("fault recorded: " + recorder.faults.front().text);
  }
}

// The sibling protocols installed with neutral content.
inline sbsim::Board NeutralBoard() { return sbsim::NeutralBoard("fuzz"); }

#if defined(SB_FUZZER)
// Where the image's coverage goes: libFuzzer reads this section of the
// program as counters of its own (Fuzz/Image/ImageCoverage.cpp says why).
__attribute__((section("__libfuzzer_extra_counters"), used)) static uint8_t gImageCounters[1 << 14];

// The image's counters section (__sancov_cntrs) as an offset from its load base
// and a size, read once from the image file's section headers.
inline std::pair<uint64_t, uint64_t> ImageCounterSection() {
  static const std::pair<uint64_t, uint64_t> section = [] {
    std::ifstream in(ImagePath(), std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = [&](uint64_t offset, uint64_t size) { return offset + size <= file.size(); };
    Elf64_Ehdr header;
    if (!at(0, sizeof header)) {
      Finding("cannot read the image's ELF header");
    }
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!at(header.e_shoff, sections.size() * sizeof(Elf64_Shdr)) || header.e_shstrndx >= sections.size()) {
      Finding("cannot read the image's section headers");
    }
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    const Elf64_Shdr &names = sections[header.e_shstrndx];
    for (const Elf64_Shdr &candidate : sections) {
      if (at(names.sh_offset + candidate.sh_name, 15) &&
          std::memcmp(file.data() + names.sh_offset + candidate.sh_name, "__sancov_cntrs", 15) == 0) {
        return std::pair<uint64_t, uint64_t>(candidate.sh_addr, candidate.sh_size);
      }
    }
    Finding("the image has no coverage counters: it was not built for fuzzing");
  }();
  return section;
}
#endif

// Adds the coverage of the machine's loaded image copy to what libFuzzer sees;
// called while the copy is still loaded. Without libFuzzer it does nothing.
inline void CollectImageCoverage(sbsim::Machine &machine) {
#if defined(SB_FUZZER)
  const sbsim::LoadedImage *image = machine.image();
  if (image == nullptr) {
    return;
  }
  auto [offset, size] = ImageCounterSection();
  if (size > sizeof gImageCounters) {
    Finding("the image has more coverage counters than the harness holds");
  }
  const auto *counters = static_cast<const uint8_t *>(image->Base()) + offset;
  for (uint64_t i = 0; i < size; i++) {
    unsigned sum = gImageCounters[i] + counters[i];
    gImageCounters[i] = static_cast<uint8_t>(sum > 0xFF ? 0xFF : sum);
  }
#else
  (void)machine;
#endif
}

// A board for one input; its image's coverage is collected before it goes.
class FuzzedBoard {
 public:
  explicit FuzzedBoard(const sbsim::Board &board) : board_(board) {}
  ~FuzzedBoard() { CollectImageCoverage(board_.machine()); }
  FuzzedBoard(const FuzzedBoard &) = delete;
  FuzzedBoard &operator=(const FuzzedBoard &) = delete;
  sbsim::SimulatedBoard &operator*() { return board_; }
  sbsim::SimulatedBoard *operator->() { return &board_; }

 private:
  sbsim::SimulatedBoard board_;
};

}  // namespace sbfuzz
