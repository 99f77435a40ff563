// Hardware nodes (type 1).
#include "DevicePathTextForms.h"

namespace DevicePathText {
namespace {

// Converts hardware device path nodes between text and bytes. Pci has its own code because its
// text gives the device first while the body stores the function first: Pci(0x1F,0x2) has the body
// 02 1F. The other forms are described by field layouts or use the shared vendor functions.
bool ParsePci(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Device, Function;
  if (!RequiredNumber(Args, 31, Device) || !RequiredNumber(Args, 7, Function)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Byte(Function);
  Out.Byte(Device);
  return true;
}

bool ShowPci(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // Applies the parser's limits, so a node whose text could not be read back is refused before
  // anything is written.
  if (Node.BodyLength != 2 || Node.U8(1) > 31 || Node.U8(0) > 7) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U8(1));
  List.Hex(Node.U8(0));
  List.Close();
  return true;
}

constexpr LayoutField kPcCard[] = {{1, FieldText::Hex}};
constexpr LayoutField kMemoryMapped[] = {{4, FieldText::Hex}, {8, FieldText::Hex}, {8, FieldText::Hex}};
constexpr LayoutField kController[] = {{4, FieldText::Hex}};
constexpr LayoutField kBmc[] = {{1, FieldText::Hex}, {8, FieldText::Hex}};

constexpr NodeForm kForms[] = {
    {"Pci", HARDWARE_DEVICE_PATH, HW_PCI_DP, ParsePci, ShowPci},
    LayoutForm("PcCard", HARDWARE_DEVICE_PATH, HW_PCCARD_DP, kPcCard),
    LayoutForm("MemoryMapped", HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, kMemoryMapped),
    {"VenHw", HARDWARE_DEVICE_PATH, HW_VENDOR_DP, ParseVendor, ShowVendor},
    LayoutForm("Ctrl", HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, kController),
    LayoutForm("BMC", HARDWARE_DEVICE_PATH, HW_BMC_DP, kBmc),
};

}  // namespace

FormTable HardwareForms() { return TableOf(kForms); }

}  // namespace DevicePathText
