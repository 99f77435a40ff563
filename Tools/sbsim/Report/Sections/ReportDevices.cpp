// Device state at the end of the run and what the devices recorded: board
// registers and the register-0x40 pulse, both UARTs with their text, the Super
// I/O, the GPIO pins.
#include "Report/DeviceViews.h"
#include "Report/Report.h"
#include "Report/ReportFormat.h"
#include "Devices/BoardRegisterFile.h"
#include "Devices/SuperIo.h"

namespace sbsim {
namespace {

// Captures the board registers, the UARTs with the Super I/O, and the GPIO pins when each section
// is constructed, then formats those copies as text or JSON. The output therefore shows the
// devices as they were at construction, and later changes do not reach it. Register pulses are
// worked out once from the recorded writes and serve both forms. JSON object keys for registers
// and UART bases come from one helper that writes lower-case hex without padding, so 0x3F8 becomes
// "0x3f8".
std::string HexKey(uint64_t value) { return Format("0x%llx", static_cast<unsigned long long>(value)); }

class BoardRegistersReport final : public ReportSection {
 public:
  explicit BoardRegistersReport(Run &run) : writes_(run.machine().recorder().boardRegisterWrites) {
    const Board &board = run.file().board;
    // The registers the board names and those the run wrote, as they are now.
    const BoardRegisterFile &file = run.simulated().boardRegisterFile();
    // Only the index is taken from the board's entry; the value comes from the register file. A
    // register that is both named and written is stored twice with the same value, and the map
    // keeps the output sorted by index.
    for (const auto &[index, value] : board.boardRegisters) registers_[index] = file.Register(index);
    for (const BoardRegisterWrite &write : writes_) registers_[write.index] = file.Register(write.index);
    // Unset when the board does not name register 0x40, which keeps "no start value" distinct from
    // a start value of 0.
    std::optional<uint8_t> reset;
    if (auto found = board.boardRegisters.find(0x40); found != board.boardRegisters.end()) reset = found->second;
    pulses_ = Register40Pulses(writes_, reset);
  }
  void AddText(std::string &out) const override {
    // Registers that the board names but the run never wrote do not make the text section appear
    // on their own. The JSON form lists them regardless.
    if (pulses_.empty() && writes_.empty()) {
      return;
    }
    Heading(out, "board registers  " + Count(writes_.size(), "write", "writes"));
    for (const PulseView &pulse : pulses_) {
      // Without a rise time the bit was still low when the writes ended, so there is no width to
      // print. Otherwise the width is rise minus fall: 2000 ns and 5000 ns give 3000 ns.
      if (pulse.riseNs) {
        AppendFormat(out, "  0x40 bit 4 low from %s us to %s us: %s us\n", Us(pulse.fallNs).c_str(), Us(*pulse.riseNs).c_str(),
                      Us(*pulse.riseNs - pulse.fallNs).c_str());
      } else {
        AppendFormat(out, "  0x40 bit 4 low from %s us, never raised again\n", Us(pulse.fallNs).c_str());
      }
    }
    for (const auto &[index, value] : registers_) {
      out += "  0x";
      AppendHexDigits(out, index, 2);
      out += " = 0x";
      AppendHexDigits(out, value, 2);
      out += '\n';
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("boardRegisters");
    report.BeginObject();
    for (const auto &[index, value] : registers_) report.Member(HexKey(index), value);
    report.EndObject();
    report.Key("boardRegisterWrites");
    report.BeginArray();
    for (const BoardRegisterWrite &write : writes_) {
      report.Object(Field("register", write.index), Field("value", write.value),
                    Field("atUs", JsonMicroseconds(write.time)));
    }
    report.EndArray();
    report.Key("register40Pulses");
    report.BeginArray();
    for (const PulseView &pulse : pulses_) {
      // An open pulse has neither an end nor a width, so riseUs and lowUs are null together, while
      // fallUs is present for every pulse.
      report.Object(Field("fallUs", JsonMicroseconds(pulse.fallNs)),
                    Field("riseUs", pulse.riseNs ? JsonMicroseconds(*pulse.riseNs) : Json(nullptr)),
                    Field("lowUs", pulse.riseNs ? JsonMicroseconds(*pulse.riseNs - pulse.fallNs) : Json(nullptr)));
    }
    report.EndArray();
  }

 private:
  std::vector<BoardRegisterWrite> writes_;
  std::map<uint8_t, uint8_t> registers_;
  std::vector<PulseView> pulses_;
};

// Writes each line of text behind indent and ends it with a newline. With indent "  | ", "A\r\nB"
// becomes "  | A" and "  | B". Blank lines in the middle are kept, a final newline adds no extra
// line, and empty text writes nothing.
void Indented(std::string &out, const std::string &text, const std::string &indent) {
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    // With no newline left, end is npos and substr takes everything that remains.
    std::string_view line = rest.substr(0, end);
    // The empty check has to come first, because back() on an empty view is undefined.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(indent).append(line).append("\n");
    // Needed for a last line without a newline: npos + 1 wraps to 0, remove_prefix would then
    // remove nothing and the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

class UartsReport final : public ReportSection {
 public:
  // A missing state becomes a default-constructed view, so both output forms can read superIo_
  // without checking for it.
  explicit UartsReport(Run &run) : superIo_(SuperIoState(run.simulated()).value_or(SuperIoView{})) {
    for (uint16_t base : UartBases(run.simulated())) {
      uarts_.emplace_back(base, UartState(run.simulated(), base).value_or(UartView{}));
    }
    const Recorder &recorder = run.machine().recorder();
    // Lost bytes come from the recorder and not from the UART state, so a base in uarts_ may have
    // no entry here. Both output methods check count() before they call at(), which would throw
    // for a missing base.
    for (const auto &[base, line] : recorder.uarts) lost_[base] = line.lostBytes;
  }
  void AddText(std::string &out) const override {
    for (const auto &[base, uart] : uarts_) {
      // A count of zero is left out of the text, just like a missing entry. The JSON form writes 0
      // for both.
      std::string lost = lost_.count(base) && lost_.at(base) != 0 ? "  " + Count(lost_.at(base), "byte", "bytes") + " lost"
                                                                    : "";
      out += "\nUART 0x";
      AppendHexDigits(out, base, 1);
      out += "  lcr 0x";
      AppendHexDigits(out, uart.lcr, 2);
      out += "  divisor ";
      AppendDecimal(out, uart.divisor);
      out += "  fcr 0x";
      AppendHexDigits(out, uart.fcr, 2);
      out += "  mcr 0x";
      AppendHexDigits(out, uart.mcr, 2);
      out.append("  ").append(Count(uart.text.size(), "byte", "bytes")).append(lost).append("\n");
      if (!uart.text.empty()) Indented(out, uart.text, "  | ");
    }
    // Stands outside the loop, so the Super I/O line is printed once even when there are no UARTs.
    out.append("\nSuper I/O  ").append(Count(superIo_.writes, "write", "writes"));
    out.append("  UART3 ").append(superIo_.uart3Active ? "active" : "inactive");
    out.append("  UART2 ").append(superIo_.uart2Active ? "active" : "inactive").append("\n");
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("uarts");
    report.BeginObject();
    for (const auto &[base, uart] : uarts_) {
      report.Key(HexKey(base));
      report.Object(Field("text", uart.text), Field("lcr", uart.lcr), Field("divisor", uart.divisor),
                    Field("fcr", uart.fcr), Field("mcr", uart.mcr),
                    Field("lostBytes", lost_.count(base) ? lost_.at(base) : 0));
    }
    report.EndObject();
    report.Key("superIo");
    report.Object(Field("writes", superIo_.writes), Field("uart3Active", superIo_.uart3Active),
                  Field("uart2Active", superIo_.uart2Active));
  }

 private:
  std::vector<std::pair<uint16_t, UartView>> uarts_;  // the first UART first
  std::map<uint16_t, uint64_t> lost_;
  SuperIoView superIo_;
};

class GpioReport final : public ReportSection {
 public:
  explicit GpioReport(Run &run) : pins_(GpioState(run.simulated())) {}
  void AddText(std::string &out) const override {
    if (pins_.empty()) {
      return;
    }
    Heading(out, "GPIO pins");
    for (const GpioView &pin : pins_) {
      out += "  socket ";
      AppendDecimal(out, pin.socket);
      out += " die ";
      AppendDecimal(out, pin.die);
      out += " pin ";
      AppendRight(out, std::to_string(pin.pin), 3);
      out += "  control 0x";
      AppendHexDigits(out, pin.control, 8);
      out += '\n';
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("gpio");
    report.BeginArray();
    for (const GpioView &pin : pins_) {
      report.Object(Field("socket", pin.socket), Field("die", pin.die), Field("pin", pin.pin),
                    Field("control", pin.control));
    }
    report.EndArray();
  }

 private:
  std::vector<GpioView> pins_;
};

}  // namespace

std::unique_ptr<ReportSection> BoardRegistersSection(Run &run) { return std::make_unique<BoardRegistersReport>(run); }
std::unique_ptr<ReportSection> UartsSection(Run &run) { return std::make_unique<UartsReport>(run); }
std::unique_ptr<ReportSection> GpioSection(Run &run) { return std::make_unique<GpioReport>(run); }

}  // namespace sbsim
