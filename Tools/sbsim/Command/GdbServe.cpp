// `sbsim run --gdb`: the channel to gdb, the debug image, and the runs under replay.
#include "Command/GdbServe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <vector>

#include "Core/HexText.h"
#include "Debugger/DebuggerHeap.h"
#include "Debugger/GdbStub.h"
#include "Debugger/Replay.h"
#include "FirmwareImage/PeImage.h"
#include "Report/DeviceViews.h"

namespace sbsim {
namespace {

namespace fs = std::filesystem;

// The image gdb reads symbols from: the debug image beside it (X.debug.efi for
// X.efi, the same code with its DWARF kept), else the image itself.
std::string DebugFileOf(const std::string &imagePath) {
  // Builds the debug name from the stem and the extension, so /a/X.efi looks for /a/X.debug.efi in
  // the same directory.
  fs::path image(imagePath);
  fs::path debug = image.parent_path() / (image.stem().string() + ".debug" + image.extension().string());
  std::error_code ignored;
  // With an error code passed, exists() answers false instead of throwing, so a path that cannot
  // be examined falls back to the image itself.
  fs::path chosen = fs::exists(debug, ignored) ? debug : image;
  fs::path absolute = fs::absolute(chosen, ignored);
  // An empty path means absolute() failed; the chosen path is then given as it stands.
  return absolute.empty() ? chosen.string() : absolute.lexically_normal().string();
}

// The lowest section's RVA of a PE32+ image; nothing when the file is not one.
std::optional<uint32_t> FirstSectionRva(const std::string &imagePath) {
  // A file that cannot be opened yields no bytes, which go to the parser like any other content,
  // so there is no separate message for it here.
  std::ifstream in(imagePath, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PeParseResult parsed = ParsePeImage(bytes.data(), bytes.size());
  if (!parsed.layout || parsed.layout->sections.empty()) {
    return std::nullopt;
  }
  return parsed.layout->sections.front().rva;
}

// Waits for one connection on 127.0.0.1:port; -1 with err told why.
int AcceptOne(const std::string &where, std::ostream &err) {
  char *end = nullptr;
  unsigned long port = std::strtoul(where.c_str(), &end, 10);
  // The end pointer rejects trailing text such as "1234x". A number too large for strtoul comes
  // back as its maximum and fails the range test, so the narrowing to 16 bits below loses nothing.
  if (where.empty() || *end != '\0' || port == 0 || port > 65535) {
    err << "sbsim: --gdb " << where << ": give stdio or a TCP port (1-65535)\n";
    return -1;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // Lets a new session bind the port while a connection of the last one still lingers in
  // TIME_WAIT. If socket() failed, this call only returns an error and the test below reports the
  // failure.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0) {
    err << "sbsim: --gdb " << where << ": cannot listen on 127.0.0.1:" << port << "\n";
    if (listener >= 0) close(listener);
    return -1;
  }
  err << "sbsim: waiting for gdb on 127.0.0.1:" << port << " (target remote :" << port << ")\n";
  // accept4 blocks until gdb connects, so the message has to be out before it.
  err.flush();
  int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  // One connection is served, so the listening socket goes at once; the accepted connection is a
  // descriptor of its own and stays open.
  close(listener);
  return connection;
}

// Monitor commands that read a device of the board.
std::optional<std::string> DeviceText(SimulatedBoard *board, const std::string &command) {
  // There is no board before the run has made it, nor after the run has returned.
  if (board == nullptr) {
    return std::nullopt;
  }
  std::string word = command.substr(0, command.find(' '));
  if (word == "uart") {
    // The argument starts after the five characters of "uart "; without one the port is 0x3f8.
    // Base 0 lets strtoul take hexadecimal or decimal, so "uart 0x3f8" and "uart 1016" name the
    // same UART.
    std::string argument = command.size() > 5 ? command.substr(5) : "0x3f8";
    auto base = static_cast<uint16_t>(std::strtoul(argument.c_str(), nullptr, 0));
    std::optional<UartView> uart = UartState(*board, base);
    if (!uart) {
      return "no UART at " + Hex(base) + "\n";
    }
    return "UART " + Hex(base) + ": lcr " + Hex(uart->lcr) + ", divisor " + std::to_string(uart->divisor) +
           ", fcr " + Hex(uart->fcr) + ", mcr " + Hex(uart->mcr) + ", " + std::to_string(uart->text.size()) +
           " bytes sent\n";
  }
  if (word == "superio") {
    std::optional<SuperIoView> superIo = SuperIoState(*board);
    if (!superIo) {
      return "the board has no Super I/O\n";
    }
    return "Super I/O: " + std::to_string(superIo->writes) + " writes, UART3 " +
           (superIo->uart3Active ? "active" : "inactive") + ", UART2 " + (superIo->uart2Active ? "active" : "inactive") +
           "\n";
  }
  // No value means the command is not one of these, which differs from a text saying that the
  // device is absent.
  return std::nullopt;
}

}  // namespace

int ServeGdb(const std::string &where, const std::string &imagePath, std::ostream &err, const DebuggedRun &run) {
  // The image is checked before a port is opened, so an unusable one ends with 2 without waiting
  // for gdb.
  std::optional<uint32_t> firstSection = FirstSectionRva(imagePath);
  if (!firstSection) {
    err << "sbsim: --gdb debugs the firmware image: " << imagePath << " is not a PE32+ image\n";
    return 2;
  }
  bool overStdio = where == "stdio";
  int in = 0, out = 1;
  if (!overStdio) {
    in = out = AcceptOne(where, err);
    if (in < 0) {
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);  // gdb gone: writes fail instead
  GdbChannel channel(in, out);
  std::string executable = DebugFileOf(imagePath);
  std::ostream &report = overStdio ? std::cerr : std::cout;
  // The channel and the executable name are made once outside this function and shared by each run
  // it is called for; the board pointer and the stub are new in each.
  int status = RunReplaying([&](const DebugState &state, ReplayLink &link) {
    SimulatedBoard *board = nullptr;
    // An optional, so that the stub can be both built and destroyed inside a debugger heap scope
    // while the run itself happens outside one.
    std::optional<GdbStub> stub;
    {
      DebuggerHeap::Scope heap;
      GdbStub::Setup setup;
      setup.channel = &channel;
      setup.link = &link;
      setup.executable = executable;
      setup.firstSectionRva = *firstSection;
      // Captures the pointer by reference: the board does not exist yet, and the monitor sees it
      // once run has called the function that sets it.
      setup.monitor = [&board](const std::string &command) { return DeviceText(board, command); };
      stub.emplace(std::move(setup), state);
    }
    int exit = run(*stub, [&board](SimulatedBoard &made) { board = &made; }, report);
    // The run owns its board, so the pointer is dropped before the stub is told of the exit; a
    // monitor command served from then on finds no board.
    board = nullptr;
    stub->Exited(exit);
    DebuggerHeap::Scope heap;
    // Destroys the stub while the heap scope above is open. Left to the end of the function it
    // would go after that scope, since it was declared earlier.
    stub.reset();
    return exit;
  });
  // For a socket, in and out are the same descriptor, so one close is enough; standard input and
  // output are left open.
  if (!overStdio) {
    close(in);
  }
  return status;
}

}  // namespace sbsim
