// The shipped binary against the host image: on the same board, the same calls
// give the same results and leave the same record (ports, sibling calls, protocol
// changes, boot-service calls, pool changes, faults, breakpoints, virtual time).
// Addresses differ between the two images, so pointers are compared only as null
// or not, and a call site only as lying in the image or not: the code offsets
// are all that may differ.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Services/LoadedImage.h"
#include "Support/BootedBoard.h"

namespace {

// Everything observable of one run, as text, with pointers reduced to null or not.
std::string RunScript(const sbsim::Board &spec, const std::string &image) {
  std::ostringstream out;
  // The board has to outlive the whole script: info, locations, record and loaded below all refer
  // to things held by the board or by the image it booted.
  sbtest::BootedBoard board(spec, sbtest::ImagePath(image));
  // An empty result means the call did not return normally. Writing "stopped" instead of
  // dereferencing it makes a call that stops on one image and returns on the other show up as a
  // text difference.
  auto value = [&](const auto &result) {
    if (!result) return std::string("stopped");
    return std::to_string(static_cast<unsigned long long>(*result));
  };
  // Keeps three outcomes apart: the call stopped, it returned null, or it returned a pointer. The
  // address itself is left out because it differs between the two images.
  auto pointer = [&](const auto &result) {
    if (!result) return std::string("stopped");
    return std::string(*result == nullptr ? "null" : "set");
  };
  out << "entry " << value(board.EntryStatus()) << "\n";
  // Without a service pointer, as a failed install can leave it, this block is skipped, but the
  // trigger and the records below are still written and compared.
  if (SbServiceProtocol *service = board.Service()) {
    out << "GetRevision " << value(board.Call([&] { return service->GetRevision(service); })) << "\n";
    out << "RefreshUsbInfo " << value(board.Call([&] { return service->RefreshUsbInfo(); })) << "\n";
    auto info = board.Call([&] { return service->GetUsbInfo(); });
    out << "GetUsbInfo " << pointer(info) << "\n";
    if (info && *info != nullptr) {
      const SbUsbInfo &record = **info;
      out << "  ports " << unsigned{record.PortCount} << " vatro " << record.VatroPortPfa << " tolm "
          << record.TolmPortPfa << " fixed " << (record.FixedDevicePath != nullptr) << "\n";
      // Prints all ten slots whatever PortCount says, so that entries beyond the count are
      // compared too.
      for (int i = 0; i < 10; i++) out << "  " << record.PortPfa[i] << " " << (record.PortDevicePath[i] != nullptr);
      out << "\n";
    }
    out << "ApplyUsbDisablePolicy " << value(board.Call([&] { return service->ApplyUsbDisablePolicy(); })) << "\n";
    auto locations = board.Call([&] { return service->GetUsbHcLocations(); });
    out << "GetUsbHcLocations " << pointer(locations) << "\n";
    if (locations && *locations != nullptr) {
      for (int i = 0; i < 2; i++) {
        const UsbHcLocation &l = (*locations)[i];
        out << "  " << l.SegmentNumber << ":" << l.BusNumber << ":" << l.DeviceNumber << "." << l.FunctionNumber
            << " present " << unsigned{l.Present} << "\n";
      }
    }
    // Starts at 2, which is neither FALSE nor TRUE, so an output the call leaves untouched prints
    // as 2. The operands of << are evaluated left to right since C++17, so level is read after the
    // call.
    BOOLEAN level = 2;
    out << "GetGpio " << value(board.Call([&] { return service->GetGpio(service, 5, &level); })) << " "
        << unsigned{level} << "\n";
    out << "SetGpio " << value(board.Call([&] { return service->SetGpio(service, 5, 1); })) << "\n";
  }
  // Comes before the records are read, so that whatever the image does in response is part of the
  // comparison.
  out << "trigger " << board.siblings().csmUsbTrigger.Install() << "\n";
  const sbsim::Recorder &record = board.recorder();
  for (const sbsim::PortAccess &a : record.ports) {
    out << a.time << " port " << a.port << " w" << unsigned{a.width}
        << (a.direction == sbsim::Direction::Read ? " in " : " out ") << a.value << " " << a.device << "\n";
  }
  // Writes only the number of arguments, as their values may be addresses.
  for (const sbsim::SiblingCall &c : record.siblingCalls) {
    out << c.time << " " << c.protocol << "." << c.operation << " (" << c.args.size() << " args) " << c.text << "\n";
  }
  for (const sbsim::ProtocolChange &c : record.protocolChanges) {
    out << c.time << (c.installed ? " install " : " uninstall ") << sbsim::GuidText(c.guid) << " on " << c.handle
        << "\n";
  }
  const sbsim::LoadedImage *loaded = board.machine().image();
  // Reduces a caller's address to a side of the half-open range from Base() to Base() + Size().
  auto site = [&](uint64_t caller) {
    auto base = reinterpret_cast<uint64_t>(loaded->Base());
    return caller >= base && caller < base + loaded->Size() ? "in the image" : "outside the image";
  };
  for (const sbsim::BootServiceCall &c : record.bootServiceCalls) {
    out << c.time << " " << c.service << " from " << site(c.caller) << "\n";
  }
  for (const sbsim::PoolChange &c : record.poolChanges) {
    out << c.time << (c.allocated ? " allocated " : " freed ") << c.sequence << " size " << c.size << " by "
        << site(c.caller) << "\n";
  }
  for (const sbsim::Fault &f : record.faults) out << f.time << " fault " << f.text << "\n";
  // The final clock value also catches virtual time that passed after the last recorded entry.
  out << "breakpoints " << record.breakpoints << " now " << board.machine().clock().Now() << "\n";
  return out.str();
}

TEST(SameAsHostImage, EachBoardRecordsTheSameRunOnBothImages) {
  struct Case {
    const char *name;
    sbsim::Board board;
  };
  sbsim::Board failingInstall = sbtest::MinimalBoard();
  failingInstall.faults.failInstall[sbsim::GuidText(gOrvaSbServiceProtocolGuid)] = EFI_OUT_OF_RESOURCES;
  sbsim::Board failingPool = sbtest::MinimalBoard();
  failingPool.faults.failAllocatePool = 1;
  sbsim::Board bare;
  const Case cases[] = {{"minimal board", sbtest::MinimalBoard()},
                        {"failing install", failingInstall},
                        {"first allocation fails", failingPool},
                        {"no sibling protocols", bare}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each call boots a new board from the same const spec, so neither run sees what the other
    // left behind. Comparing one text makes a failure show the differing lines.
    EXPECT_EQ(RunScript(c.board, "SbServiceProtocolDxe.so"), RunScript(c.board, "SbServiceProtocolDxe.efi"));
  }
}

}  // namespace
