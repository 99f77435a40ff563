// The image's own frame walk against the host's unwinder, over frames of
// several shapes in this program, which stands in for the image: both must
// give the same return addresses wherever the walk gives any.
#include <gtest/gtest.h>

#include <alloca.h>
#include <link.h>
#include <unwind.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "Core/ThreadStack.h"
#include "HostImage/ImageUnwind.h"

namespace {

using sbsim::ImageCallFrame;
using sbsim::ImageUnwinder;
using sbsim::MemoryRange;

struct ThisProgram {
  const uint8_t *frameHeader = nullptr;
  MemoryRange code{0, 0};
};

// This program's .eh_frame_hdr and the code segment that holds this file's code.
int FindThisProgram(dl_phdr_info *info, size_t, void *data) {
  auto &program = *static_cast<ThisProgram *>(data);
  auto here = reinterpret_cast<uintptr_t>(&FindThisProgram);
  const uint8_t *header = nullptr;
  MemoryRange code{0, 0};
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_GNU_EH_FRAME) header = reinterpret_cast<const uint8_t *>(start);
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 && here >= start && here < start + segment.p_memsz) {
      code = {start, start + segment.p_memsz};
    }
  }
  if (code.end == 0) return 0;
  program = {header, code};
  return 1;
}

struct Walks {
  std::vector<uint64_t> ours, host;
  bool walked = false;  // false: ours gave up
};

struct HostWalk {
  MemoryRange code;
  std::vector<uint64_t> frames;
};

_Unwind_Reason_Code TakeFrame(_Unwind_Context *context, void *data) {
  auto &walk = *static_cast<HostWalk *>(data);
  uintptr_t ip = _Unwind_GetIP(context);
  if (walk.code.Holds(ip, 1)) {
    walk.frames.push_back(ip);
  } else if (!walk.frames.empty()) {
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

constexpr size_t kMost = 12;

// Stands in for a host function the image called: both walks from here.
[[gnu::noinline]] void Capture(Walks &walks) {
  ImageCallFrame from = SBSIM_IMAGE_CALL_FRAME();
  ThisProgram program;
  dl_iterate_phdr(FindThisProgram, &program);
  ImageUnwinder unwinder(program.frameHeader, program.code);
  for (int pass = 0; pass < 2; ++pass) {  // the second walk runs on the rows the first one kept
    std::optional<std::vector<uint64_t>> ours = unwinder.Walk(from, kMost, sbsim::ThreadStack());
    walks.walked = ours.has_value();
    if (ours) walks.ours = *ours;
  }
  HostWalk host{program.code, {}};
  _Unwind_Backtrace(&TakeFrame, &host);
  // The host's walk starts in this function; the image's frames start at its caller.
  auto first = std::find(host.frames.begin(), host.frames.end(), from.returnAddress);
  walks.host.assign(first, host.frames.end());
  if (walks.host.size() > kMost) walks.host.resize(kMost);
  asm volatile("" ::: "memory");
}

// Frames of different shapes: plain recursion, a frame sized at run time
// (addressed through RBP), several returns, the Microsoft calling convention.
[[gnu::noinline]] int Recursing(Walks &walks, int depth) {
  if (depth == 0) {
    Capture(walks);
    return 0;
  }
  return Recursing(walks, depth - 1) + 1;
}

[[gnu::noinline]] int Sized(Walks &walks, size_t bytes) {
  auto *buffer = static_cast<volatile char *>(alloca(bytes));
  buffer[0] = 1;
  Recursing(walks, 2);
  return buffer[0];
}

[[gnu::noinline]] int Branching(Walks &walks, int which) {
  if (which == 1) {
    return Sized(walks, 64 + static_cast<size_t>(which)) + 1;
  }
  if (which == 2) {
    return Recursing(walks, 4) * 3;
  }
  Capture(walks);
  return which;
}

[[gnu::noinline]] __attribute__((ms_abi)) int MicrosoftAbi(Walks *walks, int which) {
  return Branching(*walks, which) + 1;
}

TEST(ImageUnwind, WalksTheFramesTheHostsUnwinderWalks) {
  for (int which : {0, 1, 2}) {
    SCOPED_TRACE(which);
    Walks direct, throughMicrosoftAbi;
    Branching(direct, which);
    MicrosoftAbi(&throughMicrosoftAbi, which);
    for (const Walks *walks : {&direct, &throughMicrosoftAbi}) {
      ASSERT_TRUE(walks->walked);
      EXPECT_GE(walks->ours.size(), 2u);
      EXPECT_EQ(walks->host, walks->ours);
    }
  }
}

// A call from outside the image, or an image without unwind tables, leaves the
// walk to the host's unwinder.
TEST(ImageUnwind, GivesUpWhereItCannotFollow) {
  ThisProgram program;
  dl_iterate_phdr(FindThisProgram, &program);
  ImageCallFrame outside{0x10, 0, 0};
  EXPECT_FALSE(ImageUnwinder(program.frameHeader, program.code).Walk(outside, kMost, sbsim::ThreadStack()));
  ImageCallFrame inside{program.code.begin + 16, 0, 0};
  EXPECT_FALSE(ImageUnwinder(nullptr, program.code).Walk(inside, kMost, sbsim::ThreadStack()));
}

}  // namespace
