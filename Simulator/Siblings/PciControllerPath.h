// The device path of a PCI controller, assembled here byte by byte from its text:
// a root bridge, PciRoot(UID) or PcieRoot(UID), then one Pci(Device,Function)
// node per bridge or function on the way down, then the end node. The simulator
// builds its controllers' paths with this rather than with the kit's text
// converter, which the driver uses too, so that a converter fault shows up as a
// mismatch instead of agreeing with itself.
// Only these forms are known; any other node, a second instance, blanks or a
// value outside its field's range is refused with the reason.
// Numbers are decimal, or hexadecimal after 0x or 0X.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sbsim {

struct PciControllerPath {
  std::optional<std::vector<uint8_t>> bytes;  // the path, end node included; absent when refused
  std::string refusal;                        // why the text was refused
};

PciControllerPath BuildPciControllerPath(std::u16string_view text);

}  // namespace sbsim
