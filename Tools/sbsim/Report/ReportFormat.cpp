// Number, time, path and pointer formats the report's sections share.
#include "Report/ReportFormat.h"

#include <charconv>
#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "BoardFiles/Status.h"
#include <Protocol/DebugMask.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/SbServiceProtocol.h>
#include <Protocol/SiblingProtocols.h>
#include <Protocol/SmmCommunication.h>

namespace sbsim {

namespace {

// Formats on the stack, and again in out when the text is longer: a long call
// line is shown whole.
void AppendFormatted(std::string &out, const char *format, va_list args) {
  char buffer[512];
  // The first vsnprintf uses args up, so a second pass needs its own copy, taken beforehand.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  // A length equal to the buffer size means the text was cut, because the NUL needs a byte too:
  // 511 characters fit, 512 take the second pass. A negative length is a formatting error and
  // appends nothing.
  if (length >= 0 && static_cast<size_t>(length) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(length));
  } else if (length >= 0) {
    size_t at = out.size();
    // One byte more than the text, since vsnprintf also writes a NUL; the last resize drops it
    // again.
    out.resize(at + static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data() + at, static_cast<size_t>(length) + 1, format, again);
    out.resize(at + static_cast<size_t>(length));
  }
  va_end(again);
}

}  // namespace

std::string Format(const char *format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  AppendFormatted(out, format, args);
  va_end(args);
  return out;
}

void AppendFormat(std::string &out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(out, format, args);
  va_end(args);
}

void AppendRight(std::string &out, std::string_view text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void AppendLeft(std::string &out, std::string_view text, size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void AppendDecimal(std::string &out, uint64_t value) {
  // The largest 64-bit value has 20 decimal digits, so to_chars cannot run out of room here.
  char digits[24];
  char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// digits is a minimum and never cuts: 0x1F with 4 gives "001F", 0x12345 with 4 gives "12345". The
// digits are written backwards from the end of the buffer, whose 16 characters hold any 64-bit
// value.
void AppendHexDigits(std::string &out, uint64_t value, size_t digits) {
  char text[16];
  char *at = HexDigitsBefore(text + sizeof text, value);
  size_t length = static_cast<size_t>(text + sizeof text - at);
  if (length < digits) out.append(digits - length, '0');
  out.append(at, length);
}

// The view points into text, so the string must outlive it.
std::string_view UpToNul(const std::string &text) { return std::string_view(text.c_str()); }

// Below 2^42 us the double nearest ns / 1000 lies within 0.0005 of it, so
// "%.3f" of it is the exact quotient in thousandths, which is written here in
// integers; beyond, the double's own digits are shown, as they always were.
std::string Us(TimeNs ns) {
  constexpr TimeNs kExactUs = TimeNs{1} << 42;
  // Whole microseconds take the integer path however large they are, as they need no fraction.
  if (ns % kNsPerUs != 0 && ns / kNsPerUs >= kExactUs) {
    return Format("%.3f", static_cast<double>(ns) / kNsPerUs);
  }
  char text[32];
  char *end = std::to_chars(text, text + sizeof text, ns / kNsPerUs).ptr;
  // The fraction always has three digits, with zeros kept: 1500 ns is "1.500", 1234567 ns is
  // "1234.567", and 5000 ns is just "5".
  if (TimeNs fraction = ns % kNsPerUs; fraction != 0) {
    *end++ = '.';
    *end++ = static_cast<char>('0' + fraction / 100);
    *end++ = static_cast<char>('0' + fraction / 10 % 10);
    *end++ = static_cast<char>('0' + fraction % 10);
  }
  return std::string(text, end);
}

// The fields from the top are bus (8 bits), device (5), function (3) and a low word holding the
// port plus one. So 0x00A30004 gives bus 00, device 0x14, function 3 and port 3: "00:14.3 port 3
// (0x00A30004)".
std::string Pfa(uint32_t pfa) {
  if (pfa == 0) {
    return "-";
  }
  std::string text;
  AppendHexDigits(text, pfa >> 24, 2);
  text += ':';
  AppendHexDigits(text, (pfa >> 19) & 0x1F, 2);
  text += '.';
  AppendDecimal(text, (pfa >> 16) & 7);
  text += " port ";
  AppendDecimal(text, static_cast<uint32_t>((pfa & 0xFFFF) - 1));  // %u of an unsigned int: port 0 wraps
  text += "  (0x";
  AppendHexDigits(text, pfa, 8);
  text += ')';
  return text;
}


// rfind from position 0 is a prefix test. The space after ASSERT matters: it keeps
// "ASSERT_EFI_ERROR" lines from counting as the end of an assertion.
bool EndsAssertion(const std::string &line) { return line.rfind("ASSERT ", 0) == 0; }

bool IsAssertionLine(const std::string &line) { return EndsAssertion(line) || line.rfind("ASSERT_EFI_ERROR", 0) == 0; }

void Heading(std::string &out, const std::string &title) { out += "\n" + title + "\n"; }

std::string DevicePathDisplay(const DevicePathView &path) {
  if (path.null) {
    return "(null)";
  }
  if (path.text) {
    return *path.text;
  }
  // Neither null nor decoded: the address and the reason stand in for the text.
  return Format("(0x%llX: %s)", static_cast<unsigned long long>(path.address), path.problem.c_str());
}

void PathJson(JsonWriter &json, const DevicePathView &path) {
  if (path.null) {
    json.Null();
  } else {
    json.String(DevicePathDisplay(path));
  }
}

// No status becomes JSON null, which keeps it apart from any status name.
Json StatusJson(const std::optional<EFI_STATUS> &status) {
  if (!status) {
    return nullptr;
  }
  return StatusName(*status);
}

// Matches the whole text against GuidText's own output, so guidText must be in that same form.
// Callers take an empty result to mean that the protocol is not known.
std::string ProtocolName(const std::string &guidText) {
  struct KnownProtocol {
    const EFI_GUID *guid;
    const char *name;
  };
  static const KnownProtocol kKnown[] = {
      {&gOrvaSbServiceProtocolGuid, "SbServiceProtocol"},
      {&gEfiDebugMaskProtocolGuid, "DebugMask"},
      {&gEfiLoadedImageProtocolGuid, "LoadedImage"},
      {&gEfiDevicePathProtocolGuid, "DevicePath"},
      {&gEfiPciIoProtocolGuid, "PciIo"},
      {&gEfiSmmCommunicationProtocolGuid, "SmmCommunication"},
      {&gUsbPortTableProtocolGuid, "UsbPortTable"},
      {&gAttributeReadProtocolGuid, "AttributeRead"},
      {&gPlatformInfoProtocolGuid, "PlatformInfo"},
      {&gUsbPortControlProtocolGuid, "UsbPortControl"},
      {&gMc5744ProtocolGuid, "Mc5744"},
      {&gCsmUsbTriggerProtocolGuid, "CsmUsbTrigger"},
  };
  // Their texts, made once: the report names every protocol of every handle.
  static const std::vector<std::pair<std::string, const char *>> kKnownTexts = [] {
    std::vector<std::pair<std::string, const char *>> texts;
    for (const KnownProtocol &known : kKnown) texts.emplace_back(GuidText(*known.guid), known.name);
    return texts;
  }();
  for (const auto &[text, name] : kKnownTexts) {
    if (text == guidText) return name;
  }
  return "";
}

// Steps follow one another in time, so the first that has not ended by then
// is the only one that can hold the moment.
std::string PhaseAt(const Run &run, TimeNs time) {
  if (time < run.entryStartNs) {
    return "before the entry";
  }
  // The entry's end is inclusive: a moment that is both the entry's end and the first step's start
  // counts as "entry".
  if (time <= run.entryEndNs) {
    return "entry";
  }
  // Finds the first step with endNs at or after time, which needs the steps sorted by their end.
  // With steps 100 to 200 and 200 to 300, time 200 is "step 1": a shared boundary goes to the
  // earlier step.
  auto step = std::lower_bound(run.steps.begin(), run.steps.end(), time,
                               [](const StepView &each, TimeNs value) { return each.endNs < value; });
  if (step != run.steps.end() && step->startNs <= time) {
    return "step " + std::to_string(step - run.steps.begin() + 1);
  }
  return "after the script";
}

std::string CodeAddress(Run &run, uint64_t address) {
  const LoadedImage *image = run.machine().image();
  if (image != nullptr) {
    auto base = reinterpret_cast<uint64_t>(image->Base());
    // The address one past the image's last byte is already outside.
    if (address >= base && address < base + image->Size()) {
      return Hex(address - base, "image+");
    }
  }
  return Hex(address);
}

namespace {

// The offset is left out at the block's start: with sequence 7 and start 0x1000, address 0x1000 is
// "pool #7" and 0x1010 is "pool #7+0x10".
std::string PoolText(uint64_t address, uint64_t start, uint64_t sequence) {
  std::string text = "pool #";
  AppendDecimal(text, sequence);
  if (address != start) {
    text += "+0x";
    AppendHexDigits(text, address - start, 1);
  }
  return text;
}

// Needs blocks sorted by start. Neighbours are enough then: if a block reaches into any later one,
// it also reaches into the next. Blocks that only touch do not overlap, since end is exclusive.
bool Overlapping(const auto &blocks) {
  for (size_t i = 1; i < blocks.size(); i++) {
    if (blocks[i].start < blocks[i - 1].end) return true;
  }
  return false;
}

}  // namespace

// Takes a snapshot of the record and the pool, so build it once the run is over; later allocations
// would not be found by the sorted search. Freed blocks stay in byImage_, because a call may have
// passed their address while they were alive.
PointerTexts::PointerTexts(Run &run) : run_(run) {
  for (const PoolChange &change : run.machine().recorder().poolChanges) {
    if (change.allocated) {
      // An empty block counts as one byte, or its own address would lie outside it and never be
      // found.
      byImage_.push_back({change.address, change.address + std::max<uint64_t>(change.size, 1), change.sequence,
                          change.time});
    }
  }
  std::stable_sort(byImage_.begin(), byImage_.end(), [](const Block &a, const Block &b) { return a.start < b.start; });
  overlapping_ = Overlapping(byImage_);
  for (const auto &[pointer, allocation] : run.machine().pool().Live()) {
    auto start = reinterpret_cast<uint64_t>(pointer);
    // Added in the order Live() gives them and not sorted here, though Holding needs ascending
    // starts.
    live_.push_back({start, start + std::max<uint64_t>(allocation.size, 1), allocation.sequence, 0});
  }
}

const PointerTexts::Block *PointerTexts::Holding(const std::vector<Block> &blocks, uint64_t address) {
  // upper_bound gives the first block that starts after address, so only the one before it can
  // hold address. With blocks 0x100 to 0x120 and 0x200 to 0x210, 0x118 finds the first, while
  // 0x150 is past its end and gives null.
  auto after = std::upper_bound(blocks.begin(), blocks.end(), address,
                                [](uint64_t value, const Block &block) { return value < block.start; });
  if (after == blocks.begin() || address >= std::prev(after)->end) return nullptr;
  return &*std::prev(after);
}

// The image's blocks, the latest allocated by then first; then what the machine holds.
std::string PointerTexts::Text(uint64_t address, TimeNs at) const {
  if (address == 0) {
    return "null";
  }
  // The image is tried before the pool, and the prefix of CodeAddress's text tells whether the
  // address lay inside it.
  std::string code = CodeAddress(run_, address);
  if (code.rfind("image+", 0) == 0) {
    return code;
  }
  if (overlapping_) {
    const auto &changes = run_.machine().recorder().poolChanges;
    // Backwards through the record, so the first hit is the latest allocation made by then. If
    // pool #3 and later pool #9 got the same address at times 10 and 50, a call at 30 shows #3 and
    // one at 60 shows #9. Frees are not looked at, so a stale pointer still names its old block.
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
      if (change->allocated && change->time <= at && address >= change->address &&
          address < change->address + std::max<uint64_t>(change->size, 1)) {
        return PoolText(address, change->address, change->sequence);
      }
    }
  } else if (const Block *block = Holding(byImage_, address); block != nullptr && block->allocated <= at) {
    return PoolText(address, block->start, block->sequence);
  }
  // Live blocks are memory the process holds at once: they cannot overlap.
  if (const Block *block = Holding(live_, address)) {
    // Reached when none of the image's allocations made by then holds the address. Live blocks
    // carry no allocation time, so the moment is not checked here.
    return PoolText(address, block->start, block->sequence);
  }
  return "host memory";
}

}  // namespace sbsim
