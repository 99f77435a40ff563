// The debug-level constructor over arbitrary HOB lists: the boot ends, the walk
// reads nothing outside the list, and the level is the one the list names (its
// first GUID-extension HOB that holds the level HOB's name), or the CMOS
// level when it names none.
//
// A HOB list carries no size of its own: a walk can only stop where a HOB says
// so (the end HOB), and one whose lengths lead out of the list reads whatever
// lies beyond, by the format's nature. So the harness completes the fuzzed bytes
// into a list a walk can end in: a HOB that claims more bytes than are left is
// filled up with zeros to its length, and a header the bytes end in (or one
// just past them) is finished with the end HOB's bytes. Nothing is cut or
// overwritten: every fuzzed byte, type and length stays. The list goes into pool
// memory of exactly its size, so that a read past its end shows.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "FuzzBoard.h"
#include "Machine/OutParameterCall.h"
#include <Pi/Hob.h>
#include <Protocol/DebugMask.h>

namespace {

constexpr uint32_t kCmosLevel = 0x00400000;  // a bit no message of the driver uses
constexpr size_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr size_t kGuidHobSize = sizeof(EFI_HOB_GUID_TYPE);

uint32_t Read(const std::vector<uint8_t> &bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i > 0; i--) {
    value = (value << 8) | bytes[at + i - 1];
  }
  return value;
}

const uint8_t kEndHob[kHeaderSize] = {0xFF, 0xFF, kHeaderSize, 0, 0, 0, 0, 0};

// Walks the bytes as the driver does and adds what the walk needs to end inside
// them; no byte already there changes (HOBs shorter than a header overlap).
std::vector<uint8_t> Complete(std::vector<uint8_t> bytes) {
  for (size_t at = 0;;) {
    // A header that does not fit is finished with the end HOB's bytes.
    for (size_t i = bytes.size(); i < at + kHeaderSize; i++) {
      bytes.push_back(i < at ? 0 : kEndHob[i - at]);
    }
    uint16_t type = static_cast<uint16_t>(Read(bytes, at, 2));
    uint16_t length = static_cast<uint16_t>(Read(bytes, at + 2, 2));
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length == 0) {
      return bytes;
    }
    if (at + length > bytes.size()) {
      bytes.resize(at + length, 0);
    }
    at += length;
  }
}

// Where the walk ends: just past the end HOB's header, or the header of a HOB of
// length 0, which ends the walk as well.
size_t ListEnd(const std::vector<uint8_t> &list) {
  for (size_t at = 0;;) {
    uint16_t type = static_cast<uint16_t>(Read(list, at, 2));
    uint16_t length = static_cast<uint16_t>(Read(list, at + 2, 2));
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length == 0) {
      return at + kHeaderSize;
    }
    at += length;
  }
}

// The level the list names, found as the walk defines it: the first HOB of type
// 4 whose name position holds the level HOB's name, whatever its length, as
// long as its name and four data bytes lie inside the list.
std::optional<uint32_t> LevelOf(const std::vector<uint8_t> &list) {
  const size_t end = ListEnd(list);
  for (size_t at = 0;;) {
    uint16_t type = static_cast<uint16_t>(Read(list, at, 2));
    uint16_t length = static_cast<uint16_t>(Read(list, at + 2, 2));
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length == 0) {
      return std::nullopt;
    }
    if (type == EFI_HOB_TYPE_GUID_EXTENSION && at + kGuidHobSize + 4 <= end &&
        std::memcmp(list.data() + at + kHeaderSize, &sbsim::kDebugLevelHobGuid, sizeof(EFI_GUID)) == 0) {
      return Read(list, at + kGuidHobSize, 4);
    }
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> list = Complete(std::vector<uint8_t>(data, data + size));
  std::optional<uint32_t> named = LevelOf(list);

  sbsim::Board board = sbfuzz::NeutralBoard();
  for (uint8_t byte = 0; byte < 4; byte++) {
    board.cmos[static_cast<uint8_t>(0x7A + byte)] = static_cast<uint8_t>(kCmosLevel >> (8 * byte));
  }
  sbfuzz::FuzzedBoard fuzzed(board);
  sbsim::SimulatedBoard &simulated = *fuzzed;
  sbsim::Machine &machine = simulated.machine();
  simulated.debug().hobList->SetBytes(list);

  std::optional<EFI_STATUS> status = simulated.Boot(sbfuzz::ImagePath());
  if (!machine.loadError().empty()) {
    sbfuzz::Finding(machine.loadError());
  }
  sbfuzz::ExpectNoFaults(machine.recorder());  // a walk that never ends shows as the watchdog's fault
  if (status != EFI_SUCCESS || machine.recorder().breakpoints != 0) {
    sbfuzz::Finding("the boot did not succeed cleanly");
  }

  EFI_GUID maskGuid = EFI_DEBUG_MASK_PROTOCOL_GUID;
  auto *mask = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(machine.boot().Find(maskGuid));
  UINTN level = 0;
  auto read = [&](UINTN *out) { return mask->GetDebugMask(mask, out); };
  if (mask == nullptr ||
      sbsim::CallWithOutParameter(machine, "GetDebugMask of the debug-mask protocol", level, read) != EFI_SUCCESS) {
    sbfuzz::Finding("no debug-mask protocol to read the level from");
  }
  if (level != named.value_or(kCmosLevel)) {
    sbfuzz::Finding("the level is not the one the list names");
  }
  return 0;
}
