// Mapping each device at its fixed ports on the bus.
#include "Machine/PortMap.h"

namespace sbsim {

PmTimer &MapPorts(PortBus &bus, PmTimer &timer) {
  bus.Claim(PmTimer::kPort, 4, &timer);
  return timer;
}

Cmos &MapPorts(PortBus &bus, Cmos &cmos) {
  bus.Claim(Cmos::kIndexPort, Cmos::kPortCount, &cmos);
  return cmos;
}

SuperIo &MapPorts(PortBus &bus, SuperIo &superIo) {
  bus.Claim(SuperIo::kIndexPort, SuperIo::kPortCount, &superIo);
  return superIo;
}

PostCodePort &MapPorts(PortBus &bus, PostCodePort &postCodes) {
  bus.Claim(PostCodePort::kPort, 4, &postCodes);
  return postCodes;
}

// Two one-byte ports with a gap between them that nothing decodes.
BoardRegisterFile &MapPorts(PortBus &bus, BoardRegisterFile &file) {
  bus.Claim(BoardRegisterFile::kIndexPort, 1, &file);
  bus.Claim(BoardRegisterFile::kDataPort, 1, &file.DataPort());
  return file;
}

// The address port 0xCF8-0xCFB and the data ports 0xCFC-0xCFF.
PciHostBridge &MapPorts(PortBus &bus, PciHostBridge &bridge) {
  bus.Claim(PciHostBridge::kAddressPort, 8, &bridge);
  return bridge;
}

}  // namespace sbsim
