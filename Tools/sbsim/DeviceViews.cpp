// The device models these read are added to the machine by SimulatedBoard
// (AddDebugHardware, AddBoardRegisterFile, AddChipset); until a model is there
// its view is empty.
#include "DeviceViews.h"

namespace sbsim {

std::optional<UartView> UartState(SimulatedBoard &, uint16_t) { return std::nullopt; }

TimeNs UartDrainNs(SimulatedBoard &) { return 0; }

std::optional<SuperIoView> SuperIoState(SimulatedBoard &) { return std::nullopt; }

std::optional<std::map<uint8_t, uint8_t>> BoardRegisterState(SimulatedBoard &) { return std::nullopt; }

std::vector<GpioView> GpioState(SimulatedBoard &) { return {}; }

bool DriveGpioPin(SimulatedBoard &, const GpioPinAddress &, uint8_t) { return false; }

std::vector<VcdSignal> GpioOutputSignals(SimulatedBoard &) { return {}; }

std::vector<VcdSignal> UartBusySignals(SimulatedBoard &) { return {}; }

}  // namespace sbsim
