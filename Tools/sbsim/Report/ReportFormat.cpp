// Number, time, path and pointer formats the report's sections share.
#include "Report/ReportFormat.h"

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

std::string Format(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Us(TimeNs ns) {
  if (ns % kNsPerUs == 0) {
    return Format("%llu", static_cast<unsigned long long>(ns / kNsPerUs));
  }
  return Format("%.3f", static_cast<double>(ns) / kNsPerUs);
}

std::string Pfa(uint32_t pfa) {
  if (pfa == 0) {
    return "-";
  }
  unsigned bus = pfa >> 24, device = (pfa >> 19) & 0x1F, function = (pfa >> 16) & 7;
  return Format("%02X:%02X.%u port %u  (0x%08X)", bus, device, function, (pfa & 0xFFFF) - 1, pfa);
}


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
  return Format("(0x%llX: %s)", static_cast<unsigned long long>(path.address), path.problem.c_str());
}

Json PathJson(const DevicePathView &path) {
  if (path.null) {
    return nullptr;
  }
  return DevicePathDisplay(path);
}

Json StatusJson(const std::optional<EFI_STATUS> &status) {
  if (!status) {
    return nullptr;
  }
  return StatusName(*status);
}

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

std::string PhaseAt(const Run &run, TimeNs time) {
  if (time < run.entryStartNs) {
    return "before the entry";
  }
  if (time <= run.entryEndNs) {
    return "entry";
  }
  for (size_t i = 0; i < run.steps.size(); ++i) {
    if (time >= run.steps[i].startNs && time <= run.steps[i].endNs) {
      return "step " + std::to_string(i + 1);
    }
  }
  return "after the script";
}

std::string CodeAddress(Run &run, uint64_t address) {
  const LoadedImage *image = run.machine().image();
  if (image != nullptr) {
    auto base = reinterpret_cast<uint64_t>(image->Base());
    if (address >= base && address < base + image->Size()) {
      return Format("image+0x%llX", static_cast<unsigned long long>(address - base));
    }
  }
  return Hex(address);
}

std::string PointerText(Run &run, uint64_t address, TimeNs at) {
  if (address == 0) {
    return "null";
  }
  std::string code = CodeAddress(run, address);
  if (code.rfind("image+", 0) == 0) {
    return code;
  }
  auto inBlock = [&](uint64_t start, uint64_t size, uint64_t sequence) -> std::optional<std::string> {
    if (address < start || address >= start + std::max<uint64_t>(size, 1)) return std::nullopt;
    return address == start ? Format("pool #%llu", static_cast<unsigned long long>(sequence))
                            : Format("pool #%llu+0x%llX", static_cast<unsigned long long>(sequence),
                                     static_cast<unsigned long long>(address - start));
  };
  // The image's blocks, the latest allocated by then first; then what the machine holds.
  const auto &changes = run.machine().recorder().poolChanges;
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if (change->allocated && change->time <= at) {
      if (auto text = inBlock(change->address, change->size, change->sequence)) return *text;
    }
  }
  for (const auto &[pointer, allocation] : run.machine().pool().Live()) {
    if (auto text = inBlock(reinterpret_cast<uint64_t>(pointer), allocation.size, allocation.sequence)) return *text;
  }
  return "host memory";
}

}  // namespace sbsim
