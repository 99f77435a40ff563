// Where each device answers on the port bus: every fixed port range of the
// board, in one place. The devices themselves know nothing of the bus, so each
// can be built and tested alone; the UARTs have no fixed range, the Super I/O
// maps them at the bases its registers hold.
#pragma once
#include "Devices/BoardRegisterFile.h"
#include "Devices/Cmos.h"
#include "Devices/PciHostBridge.h"
#include "Devices/PmTimer.h"
#include "Devices/PostCodePort.h"
#include "Devices/SuperIo.h"
#include "Core/PortBus.h"

namespace sbsim {

// Each maps the device's ports and returns the device.
PmTimer &MapPorts(PortBus &bus, PmTimer &timer);
Cmos &MapPorts(PortBus &bus, Cmos &cmos);
SuperIo &MapPorts(PortBus &bus, SuperIo &superIo);
PostCodePort &MapPorts(PortBus &bus, PostCodePort &postCodes);
BoardRegisterFile &MapPorts(PortBus &bus, BoardRegisterFile &file);
PciHostBridge &MapPorts(PortBus &bus, PciHostBridge &bridge);

}  // namespace sbsim
