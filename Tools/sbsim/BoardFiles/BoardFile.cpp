// Parsing board files into a Board and its script, with a refusal naming the place of every fault.
#include "BoardFiles/BoardFile.h"
#include "Board/InjectableCalls.h"
#include "Core/HexText.h"

#include "Outputs/TerminalText.h"
#include "Report/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <Library/DevicePathTextLib.h>

#include "Siblings/PciControllerPath.h"
#include "BoardFiles/FastJson.h"
#include "BoardFiles/Status.h"
#include "sbsim_builtin_board.h"

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

// The keys an object of the file may hold, by the object's place in the file.
struct KeySet {
  const char *place;
  std::vector<std::string> keys;
};

const KeySet kCpuKeys{"$.cpu", {"apicId"}};
const KeySet kSuperIoKeys{"$.superIo", {"uart3Active", "uart2Active"}};
const KeySet kUartKeys{"$.uarts.*", {"lcr", "divisor", "fifo", "cts", "dsr"}};
const KeySet kDieKeys{"$.dies[]", {"socket", "die", "rootBus", "instanceRegisters"}};
const KeySet kInstanceRegisterKeys{"$.dies[].instanceRegisters[]", {"function", "offset", "instance", "value"}};
const KeySet kPciFunctionKeys{"$.pciFunctions[]", {"segment", "bus", "device", "function", "devicePath"}};
const KeySet kGpioKeys{"$.gpio[]", {"socket", "die", "pin", "control"}};
const KeySet kUsbPortTableKeys{"$.usbPortTable", {"ports", "hostControllers", "noTable", "portCountStatus"}};
const KeySet kUsbPortKeys{"$.usbPortTable.ports[]", {"type", "portNumber", "controllerPfa", "flags", "devicePath"}};
const KeySet kAttributeStatusKeys{"$.attributes.*", {"status", "leftInBuffer"}};
const KeySet kPlatformInfoKeys{"$.platformInfo", {"systemId"}};
const KeySet kUsbPortControlKeys{"$.usbPortControl", {}};
const KeySet kMc5744Keys{"$.mc5744", {}};
const KeySet kCsmUsbTriggerKeys{"$.csmUsbTrigger", {}};
const KeySet kOtherSbServiceKeys{"$.otherSbService", {}};
const KeySet kSmmKeys{"$.smmCommunication", {"status"}};
const KeySet kFaultKeys{"$.faults", {"failAllocatePool", "failInstall", "failCreateEvent", "failRegisterProtocolNotify"}};
const KeySet kFaultRuleKeys{"$.faults[]", {"call", "nth", "every", "status", "leftInBuffer"}};
const KeySet kDeviceFaultKeys{"$.faults[]", {"absent", "masterAbort", "stuck"}};
const KeySet kAbsentPciKeys{"$.faults[].absent", {"bus", "device", "function"}};
const KeySet kMasterAbortKeys{"$.faults[].masterAbort", {"bus", "device", "function"}};
const KeySet kStuckKeys{"$.faults[].stuck", {"port", "value"}};
const KeySet kFaultElementKeys{"$.faults[]", {"failAllocatePool", "failInstall", "failCreateEvent",
                                              "failRegisterProtocolNotify"}};
const KeySet kStepKeys{"$.script[]",
                       {"call", "pin", "value", "install", "uninstall", "setAttribute", "setPin", "level", "advanceUs"}};
const KeySet kStepPinKeys{"$.script[].pin", {"socket", "die", "pin"}};
const KeySet kStepSetPinKeys{"$.script[].setPin", {"socket", "die", "pin"}};
const KeySet kStepValueKeys{"$.script[].value", {"status"}};
const KeySet kExpectKeys{"$.expect[]", ExpectationKeys()};

const KeySet *const kAllKeySets[] = {&kCpuKeys,          &kSuperIoKeys,        &kUartKeys,
                                     &kDieKeys,   &kInstanceRegisterKeys, &kPciFunctionKeys,  &kGpioKeys,           &kUsbPortTableKeys,
                                     &kUsbPortKeys, &kAttributeStatusKeys, &kPlatformInfoKeys, &kUsbPortControlKeys,
                                     &kMc5744Keys, &kCsmUsbTriggerKeys, &kOtherSbServiceKeys, &kSmmKeys,         &kFaultKeys, &kFaultRuleKeys, &kFaultElementKeys, &kDeviceFaultKeys, &kAbsentPciKeys, &kMasterAbortKeys, &kStuckKeys,          &kStepKeys,
                                     &kStepPinKeys, &kStepSetPinKeys, &kStepValueKeys, &kExpectKeys};
// Objects whose keys are free (a map): their places get "*" in BoardFileKeys.
const char *const kMapPlaces[] = {"$.cmos", "$.uarts", "$.boardRegisters", "$.attributes", "$.faults.failInstall",
                                  "$.faults[].failInstall"};

// Watchdog budget over port-access cost: the most port accesses one call may
// make before the watchdog stops it. Every access is recorded, so this bounds
// the memory and host time a looping call can take.
constexpr uint64_t kMaxAccessesPerCall = 20'000'000;
constexpr uint64_t kMaxAdvanceUs = 1'000'000'000'000ull;  // about 11.6 days of virtual time, one step or all
// The format's bound of a stated memory size, so that its bytes fit 64 bits;
// ValidateBoard holds it to what the machine needs and the host can reserve.
constexpr uint64_t kMaxMemoryMiB = uint64_t{1} << 40;
// Each step is recorded and reported: this bounds the memory a script can take.
constexpr size_t kMaxScriptSteps = 100'000;

// A value's JSON path, made into text only when a message shows it: the rows
// name the place of every value they read, and nearly all are never shown.
class Place {
 public:
  Place(const std::string &path) : parent_(&path) {}  // the path itself
  Place(const std::string &parent, std::string_view key) : parent_(&parent), key_(key), member_(true) {}
  std::string Text() const { return member_ ? JsonMember(*parent_, std::string(key_)) : *parent_; }
  operator std::string() const { return Text(); }

 private:
  const std::string *parent_;
  std::string_view key_;
  bool member_ = false;
};

// The member's place, as JsonMember names it.
Place Member(const std::string &parent, std::string_view key) { return Place(parent, key); }

[[noreturn]] void Fail(const std::string &path, const std::string &message) { throw BoardRefusal(path, message); }
[[noreturn]] void Fail(const Place &path, const std::string &message) { throw BoardRefusal(path.Text(), message); }

// A value as the library's tree, for what keeps it whole (a step as given,
// an expectation).
const Json &TreeOf(const Json &value) { return value; }
Json TreeOf(const FastValue &value) { return value.Tree(); }

template <typename V>
std::string TypeName(const V &value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return "a number";
}

std::string Joined(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

template <typename V>
const V &Object(const V &value, const Place &path) {
  if (!value.is_object()) {
    Fail(path, "must be an object, not " + TypeName(value));
  }
  return value;
}

template <typename V>
const V &Array(const V &value, const Place &path) {
  if (!value.is_array()) {
    Fail(path, "must be an array, not " + TypeName(value));
  }
  return value;
}

template <typename V>
void CheckKeys(const V &object, const std::string &path, const KeySet &allowed) {
  for (const auto &[key, value] : object.items()) {
    if (std::find(allowed.keys.begin(), allowed.keys.end(), key) == allowed.keys.end()) {
      Fail(Member(path, key), allowed.keys.empty() ? "unknown key (this object takes no keys)"
                                                   : "unknown key (known keys: " + Joined(allowed.keys) + ")");
    }
  }
}

// An object whose keys are all among these.
template <typename V>
void CheckedObject(const V &value, const std::string &path, const KeySet &keys) {
  Object(value, path);
  CheckKeys(value, path, keys);
}

// The member, a reference into the library's tree or a quick reader's value.
template <typename V>
decltype(auto) Required(const V &object, const Place &path, const char *key) {
  if (!object.contains(key)) {
    Fail(path, std::string("missing key \"") + key + "\"");
  }
  return object[key];
}

// How a number was written, so that messages about it use the same notation.
enum class Notation { Decimal, Hex, Octal };

struct CNumber {
  uint64_t value = 0;
  Notation notation = Notation::Decimal;
  bool tooLarge = false;  // the digits are fine but the value does not fit 64 bits
};

// A number in C syntax: decimal, 0x hexadecimal, or 0 octal.
std::optional<CNumber> ParseCNumberText(const std::string &text) {
  size_t i = 0;
  unsigned base = 10;
  CNumber number;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    number.notation = Notation::Hex;
    i = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    number.notation = Notation::Octal;
    i = 1;
  }
  if (i >= text.size()) {
    return std::nullopt;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) {
      return std::nullopt;
    }
    if (number.value > (UINT64_MAX - digit) / base) {
      number.tooLarge = true;
    }
    number.value = number.value * base + digit;
  }
  return number;
}

std::optional<uint64_t> ParseCNumber(const std::string &text) {
  std::optional<CNumber> number = ParseCNumberText(text);
  if (!number || number->tooLarge) {
    return std::nullopt;
  }
  return number->value;
}

std::string InNotation(uint64_t value, Notation notation) {
  switch (notation) {
    case Notation::Hex: return Hex(value);
    case Notation::Octal: {
      char text[24];
      std::snprintf(text, sizeof text, "0%llo", static_cast<unsigned long long>(value));
      return text;
    }
    case Notation::Decimal: break;
  }
  return std::to_string(value);
}

template <typename V>
uint64_t Number(const V &value, const Place &path, uint64_t min, uint64_t max, const char *what) {
  Notation notation = Notation::Decimal;
  auto range = [&] { return std::string(what) + " is " + InNotation(min, notation) + " to " + InNotation(max, notation); };
  uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.template get<uint64_t>();
  } else if (value.is_number_integer()) {
    Fail(path, "must not be negative (" + range() + ")");
  } else if (value.is_number_float()) {
    // JSON integers beyond 64 bits arrive as floating-point numbers.
    double real = value.template get<double>();
    if (real == std::floor(real) && real >= 18446744073709551616.0) {
      Fail(path, "the number is too large: " + range());
    }
    Fail(path, "must be a whole number, not " + value.dump());
  } else if (value.is_string()) {
    std::optional<CNumber> parsed = ParseCNumberText(value.template get<std::string>());
    if (!parsed) {
      Fail(path, value.dump() + " is not a number (write it as 18, 0x12 or 022)");
    }
    notation = parsed->notation;
    if (parsed->tooLarge) {
      Fail(path, value.template get<std::string>() + " is too large: " + range());
    }
    number = parsed->value;
  } else {
    Fail(path, std::string("must be a number, not ") + TypeName(value));
  }
  if (number < min || number > max) {
    Fail(path, InNotation(number, notation) + (number > max ? " is too large: " : " is too small: ") + range());
  }
  return number;
}

template <typename V>
uint8_t Byte(const V &value, const Place &path, const char *what = "a byte") {
  return static_cast<uint8_t>(Number(value, path, 0, 0xFF, what));
}

template <typename V>
bool Bool(const V &value, const Place &path) {
  if (!value.is_boolean()) {
    Fail(path, "must be true or false, not " + TypeName(value));
  }
  return value.template get<bool>();
}

template <typename V>
std::string Text(const V &value, const Place &path) {
  if (!value.is_string()) {
    Fail(path, "must be a string, not " + TypeName(value));
  }
  return value.template get<std::string>();
}

template <typename V>
EFI_STATUS Status(const V &value, const Place &path) {
  std::string name = Text(value, path);
  std::optional<EFI_STATUS> status = StatusFromName(name);
  if (!status) {
    Fail(path, "\"" + name + "\" is not a status name (Success, NotFound, InvalidParameter, DeviceError, "
                             "OutOfResources, Unsupported, ...)");
  }
  return *status;
}

// A node of a device-path text written as a device node ("Pcl(0x7,0x1)") whose
// name the text form does not know, so that it would become a file-path node:
// its instance and its position in that instance (both from 1), and its text.
struct UnknownNode {
  size_t instance;
  size_t position;
  std::u16string text;
};

// The kit finds the node; this says where it stands: its instance and its
// place in it, counted over the '/' and ',' outside parentheses before it.
std::optional<UnknownNode> UnknownDevicePathNode(const std::u16string &text) {
  UINTN offset = 0;
  if (!DevicePathTextUnknownNode(text.c_str(), &offset)) {
    return std::nullopt;
  }
  UnknownNode node{1, 1, {}};
  int depth = 0;
  for (size_t i = 0; i < offset; ++i) {
    char16_t c = text[i];
    depth += c == u'(' ? 1 : c == u')' ? -1 : 0;
    if (depth == 0 && c == u'/') {
      node.position++;
    } else if (depth == 0 && c == u',') {
      node.instance++;
      node.position = 1;
    }
  }
  depth = 0;
  for (size_t i = offset; i < text.size(); ++i) {
    char16_t c = text[i];
    if (depth == 0 && (c == u'/' || c == u',')) break;
    depth += c == u'(' ? 1 : c == u')' ? -1 : 0;
    node.text.push_back(c);
  }
  return node;
}

// A path the driver converts itself; the empty text, which converts to nothing, is
// allowed.
template <typename V>
std::u16string DevicePath(const V &value, const Place &path) {
  std::u16string text = Utf16(Text(value, path));
  if (text.empty()) {
    return text;
  }
  // The converter reads up to a NUL: what follows one would pass unchecked.
  if (text.find(u'\0') != std::u16string::npos) {
    Fail(path, value.dump() + " holds a NUL character; a device-path text ends at the first one");
  }
  if (!DevicePathTextConverts(text)) {
    Fail(path, value.dump() + " is not a device path in UEFI text form");
  }
  if (std::optional<UnknownNode> unknown = UnknownDevicePathNode(text)) {
    std::string instance = unknown->instance > 1 ? " of instance " + std::to_string(unknown->instance) : "";
    Fail(path, "node " + std::to_string(unknown->position) + " \"" + Utf8(unknown->text) + "\"" + instance +
                   " is not a device-path node (a typo in its name?); the path would hold it as a file name");
  }
  return text;
}

// A controller's path: the simulator builds it from the text itself, in the
// forms it knows, so a text it cannot build is refused here.
template <typename V>
std::u16string PciControllerPathText(const V &value, const Place &path) {
  std::u16string text = Utf16(Text(value, path));
  PciControllerPath built = BuildPciControllerPath(text);
  if (!built.bytes) {
    Fail(path, value.dump() + " is not a PCI controller's path: " + built.refusal);
  }
  return text;
}

template <typename V, typename Fn>
void EachElement(const V &array, const std::string &path, Fn &&fn) {
  size_t index = 0;
  for (const auto &element : Array(array, path)) {
    fn(element, JsonElement(path, static_cast<int64_t>(index)));
    index++;
  }
}

// The keys of a map object, each parsed as a number.
template <typename V, typename Fn>
void EachNumberKey(const V &object, const std::string &path, uint64_t max, const char *what, Fn &&fn) {
  std::map<uint64_t, std::string> spelled;  // each number, as its key first spelled it
  for (const auto &[key, value] : Object(object, path).items()) {
    std::string keyPath = Member(path, key);
    std::optional<uint64_t> number = ParseCNumber(key);
    if (!number) {
      Fail(keyPath, "key \"" + key + "\" is not a number (" + what + ")");
    }
    if (*number > max) {
      Fail(keyPath, "key " + key + " is out of range: " + what + " is 0 to " + Hex(max));
    }
    if (auto [first, fresh] = spelled.emplace(*number, key); !fresh) {
      Fail(keyPath, "keys \"" + first->second + "\" and \"" + key + "\" name the same " + what + ", " + Hex(*number));
    }
    fn(*number, value, keyPath);
  }
}

template <typename V>
AttributeValue AttributeOf(const V &value, const std::string &path, const KeySet &keys) {
  if (value.is_string()) {
    return Utf16(value.template get<std::string>());
  }
  if (!value.is_object()) {
    Fail(path, "must be the value text or { \"status\": NAME }, not " + TypeName(value));
  }
  CheckKeys(value, path, keys);
  return Status(Required(value, path, "status"), Member(path, "status"));
}

template <typename V>
GpioPinAddress PinAddress(const V &value, const std::string &path, const KeySet &keys) {
  Object(value, path);
  CheckKeys(value, path, keys);
  GpioPinAddress address;
  address.socket = static_cast<uint8_t>(Number(Required(value, path, "socket"), Member(path, "socket"), 0, 1, "a socket"));
  address.die = static_cast<uint8_t>(Number(Required(value, path, "die"), Member(path, "die"), 0, 3, "a die"));
  address.pin = static_cast<uint8_t>(Number(Required(value, path, "pin"), Member(path, "pin"), 0, 255, "a pin"));
  return address;
}

// ---- the sections of a board ----

template <typename V>
void ParseUarts(const V &value, const std::string &path, Board &board) {
  for (const auto &[key, uart] : Object(value, path).items()) {
    std::string uartPath = Member(path, key);
    std::optional<uint64_t> base = ParseCNumber(key);
    if (!base || (*base != 0x3F8 && *base != 0x2F8)) {
      Fail(uartPath, "key \"" + key + "\" is not a UART base (\"0x3f8\" or \"0x2f8\")");
    }
    Object(uart, uartPath);
    CheckKeys(uart, uartPath, kUartKeys);
    UartReset reset;
    if (uart.contains("lcr")) reset.lcr = Byte(uart["lcr"], Member(uartPath, "lcr"));
    if (uart.contains("divisor"))
      reset.divisor = static_cast<uint16_t>(Number(uart["divisor"], Member(uartPath, "divisor"), 0, 0xFFFF, "a divisor"));
    if (uart.contains("fifo")) reset.fifo = Bool(uart["fifo"], Member(uartPath, "fifo"));
    if (uart.contains("cts")) reset.cts = Bool(uart["cts"], Member(uartPath, "cts"));
    if (uart.contains("dsr")) reset.dsr = Bool(uart["dsr"], Member(uartPath, "dsr"));
    if (!board.uarts.emplace(static_cast<uint16_t>(*base), reset).second) {
      Fail(uartPath, "UART " + Hex(*base) + " is described twice");
    }
  }
}

template <typename V>
void ParseDies(const V &value, const std::string &path, Board &board) {
  EachElement(value, path, [&](const auto &entry, const std::string &at) {
    Object(entry, at);
    CheckKeys(entry, at, kDieKeys);
    DieSpec die;
    die.socket = static_cast<uint8_t>(Number(Required(entry, at, "socket"), Member(at, "socket"), 0, kMaxSocket, "a socket"));
    die.die = static_cast<uint8_t>(Number(Required(entry, at, "die"), Member(at, "die"), 0, kMaxDie, "a die"));
    die.rootBus = Byte(Required(entry, at, "rootBus"), Member(at, "rootBus"), "a bus");
    if (entry.contains("instanceRegisters")) {
      EachElement(entry["instanceRegisters"], Member(at, "instanceRegisters"), [&](const auto &reg, const std::string &where) {
        Object(reg, where);
        CheckKeys(reg, where, kInstanceRegisterKeys);
        FabricInstanceSpec spec;
        spec.function = static_cast<uint8_t>(Number(Required(reg, where, "function"), Member(where, "function"), 0, 7, "a function"));
        spec.offset = static_cast<uint16_t>(
            Number(Required(reg, where, "offset"), Member(where, "offset"), 0, 0xFFF, "a register offset"));
        spec.instance = Byte(Required(reg, where, "instance"), Member(where, "instance"), "an instance");
        spec.value = static_cast<uint32_t>(Number(Required(reg, where, "value"), Member(where, "value"), 0, 0xFFFFFFFF, "a value"));
        die.instanceRegisters.push_back(spec);
      });
    }
    board.dies.push_back(die);
  });
}

template <typename V>
void ParsePciFunctions(const V &value, const std::string &path, Board &board) {
  EachElement(value, path, [&](const auto &entry, const std::string &at) {
    Object(entry, at);
    CheckKeys(entry, at, kPciFunctionKeys);
    PciFunctionSpec function;
    if (entry.contains("segment"))
      function.segment = static_cast<uint16_t>(Number(entry["segment"], Member(at, "segment"), 0, 0xFFFF, "a segment"));
    function.bus = Byte(Required(entry, at, "bus"), Member(at, "bus"), "a bus");
    function.device = static_cast<uint8_t>(Number(Required(entry, at, "device"), Member(at, "device"), 0, 31, "a device"));
    function.function =
        static_cast<uint8_t>(Number(Required(entry, at, "function"), Member(at, "function"), 0, 7, "a function"));
    function.devicePath = PciControllerPathText(Required(entry, at, "devicePath"), Member(at, "devicePath"));
    board.pciFunctions.push_back(std::move(function));
  });
}

template <typename V>
void ParseGpio(const V &value, const std::string &path, Board &board) {
  EachElement(value, path, [&](const auto &entry, const std::string &at) {
    Object(entry, at);
    CheckKeys(entry, at, kGpioKeys);
    GpioPinSpec pin;
    pin.socket = static_cast<uint8_t>(Number(Required(entry, at, "socket"), Member(at, "socket"), 0, kMaxSocket, "a socket"));
    pin.die = static_cast<uint8_t>(Number(Required(entry, at, "die"), Member(at, "die"), 0, kMaxDie, "a die"));
    pin.pin = static_cast<uint8_t>(Number(Required(entry, at, "pin"), Member(at, "pin"), 0, 255, "a pin"));
    pin.control = static_cast<uint32_t>(
        Number(Required(entry, at, "control"), Member(at, "control"), 0, 0xFFFFFFFF, "a control register"));
    board.gpio.push_back(pin);
  });
}

template <typename V>
void ParseUsbPortTable(const V &value, const std::string &path, Board &board) {
  Object(value, path);
  CheckKeys(value, path, kUsbPortTableKeys);
  UsbPortTableSpec table;
  if (value.contains("ports")) {
    EachElement(value["ports"], Member(path, "ports"), [&](const auto &entry, const std::string &at) {
      Object(entry, at);
      CheckKeys(entry, at, kUsbPortKeys);
      UsbPortSpec port;
      port.type = static_cast<uint32_t>(Number(Required(entry, at, "type"), Member(at, "type"), 0, 0xFFFFFFFF, "a port type"));
      port.portNumber = Byte(Required(entry, at, "portNumber"), Member(at, "portNumber"), "a port number");
      port.controllerPfa = static_cast<uint16_t>(
          Number(Required(entry, at, "controllerPfa"), Member(at, "controllerPfa"), 0, 0xFFFF, "a controller PFA"));
      if (entry.contains("flags"))
        port.flags = static_cast<uint16_t>(Number(entry["flags"], Member(at, "flags"), 0, 0xFFFF, "flags"));
      if (entry.contains("devicePath") && !entry["devicePath"].is_null()) {
        port.devicePath = DevicePath(entry["devicePath"], Member(at, "devicePath"));
      }
      table.ports.push_back(std::move(port));
    });
  }
  if (value.contains("hostControllers")) {
    EachElement(value["hostControllers"], Member(path, "hostControllers"), [&](const auto &entry, const std::string &at) {
      if (entry.is_null()) {
        table.hostControllers.emplace_back(std::nullopt);
      } else {
        table.hostControllers.emplace_back(DevicePath(entry, at));
      }
    });
  }
  if (value.contains("noTable")) {
    table.noTable = Bool(value["noTable"], Member(path, "noTable"));
  }
  if (value.contains("portCountStatus")) {
    table.portCountStatus = Status(value["portCountStatus"], Member(path, "portCountStatus"));
  }
  if (table.ports.size() > 255) {
    Fail(Member(path, "ports"), std::to_string(table.ports.size()) + " ports: the count is 8 bits, at most 255");
  }
  if (table.hostControllers.size() > 255) {
    Fail(Member(path, "hostControllers"),
         std::to_string(table.hostControllers.size()) + " host controllers: the count is 8 bits, at most 255");
  }
  board.usbPortTable = std::move(table);
}

template <typename V>
void ParseAttributes(const V &value, const std::string &path, Board &board) {
  std::map<std::u16string, AttributeValue> attributes;
  for (const auto &[name, attribute] : Object(value, path).items()) {
    std::string at = Member(path, name);
    if (name.empty()) {
      Fail(at, "an attribute needs a name");
    }
    attributes[Utf16(name)] = AttributeOf(attribute, at, kAttributeStatusKeys);
    if (attribute.is_object() && attribute.contains("leftInBuffer")) {
      board.attributeTextOnFailure[Utf16(name)] = Utf16(Text(attribute["leftInBuffer"], Member(at, "leftInBuffer")));
    }
  }
  board.attributes = std::move(attributes);
}

// GUID text in upper case, or nothing when the text is no GUID.
std::optional<std::string> UpperGuid(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  bool wellFormed = text.size() == 36;
  for (size_t i = 0; wellFormed && i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    wellFormed = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  return wellFormed ? std::optional<std::string>(text) : std::nullopt;
}

template <typename V>
void ParseFaultShorthands(const V &value, const std::string &path, const KeySet &keys, Board &board) {
  CheckedObject(value, path, keys);
  if (value.contains("failAllocatePool")) {
    board.faults.failAllocatePool =
        Number(value["failAllocatePool"], Member(path, "failAllocatePool"), 1, UINT64_MAX, "an allocation number");
  }
  if (value.contains("failInstall")) {
    std::string at = Member(path, "failInstall");
    for (const auto &[guid, status] : Object(value["failInstall"], at).items()) {
      std::string keyPath = Member(at, guid);
      std::optional<std::string> upper = UpperGuid(guid);
      if (!upper) {
        Fail(keyPath, "key \"" + guid + "\" is not a GUID (aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee)");
      }
      board.faults.failInstall[*upper] = Status(status, keyPath);
    }
  }
  if (value.contains("failCreateEvent")) {
    board.faults.failCreateEvent = Status(value["failCreateEvent"], Member(path, "failCreateEvent"));
  }
  if (value.contains("failRegisterProtocolNotify")) {
    board.faults.failRegisterProtocolNotify =
        Status(value["failRegisterProtocolNotify"], Member(path, "failRegisterProtocolNotify"));
  }
}


// { "call": "NAME" or "NAME:GUID", "nth": N, "every": bool, "status": NAME, "leftInBuffer": text }
template <typename V>
FaultRule ParseFaultRule(const V &value, const std::string &path) {
  CheckedObject(value, path, kFaultRuleKeys);
  FaultRule rule;
  std::string callPath = Member(path, "call");
  std::string call = Text(Required(value, path, "call"), callPath);
  size_t colon = call.find(':');
  rule.call = call.substr(0, colon);
  const InjectableCall *known = FindInjectableCall(rule.call);
  if (known == nullptr) {
    std::vector<std::string> names;
    for (const InjectableCall &each : InjectableCalls()) names.push_back(each.name);
    Fail(callPath, "\"" + rule.call + "\" is no boot service that returns a status nor a sibling protocol's member (" +
                       Joined(names) + ")");
  }
  if (colon != std::string::npos) {
    if (!known->namesProtocol) {
      Fail(callPath, rule.call + " names no protocol, so \"" + call + "\" cannot narrow it to one");
    }
    rule.protocol = UpperGuid(call.substr(colon + 1));
    if (!rule.protocol) {
      Fail(callPath, "\"" + call.substr(colon + 1) + "\" is not a GUID (aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee)");
    }
  }
  if (value.contains("nth")) rule.nth = Number(value["nth"], Member(path, "nth"), 1, UINT64_MAX, "a call number");
  if (value.contains("every")) rule.every = Bool(value["every"], Member(path, "every"));
  rule.status = Status(Required(value, path, "status"), Member(path, "status"));
  if (value.contains("leftInBuffer")) {
    if (rule.call != "GetAttribute") {
      Fail(Member(path, "leftInBuffer"), "only a GetAttribute rule leaves a text in the caller's buffer");
    }
    rule.leftInBuffer = Utf16(Text(value["leftInBuffer"], Member(path, "leftInBuffer")));
  }
  return rule;
}

template <typename V>
PciLocation PciLocationOf(const V &value, const std::string &path, const KeySet &keys) {
  CheckedObject(value, path, keys);
  PciLocation at;
  at.bus = Byte(Required(value, path, "bus"), Member(path, "bus"), "a bus");
  at.device = static_cast<uint8_t>(Number(Required(value, path, "device"), Member(path, "device"), 0, 31, "a device"));
  at.function =
      static_cast<uint8_t>(Number(Required(value, path, "function"), Member(path, "function"), 0, 7, "a function"));
  return at;
}

// { "absent": "superIo" | "uart3" | "uart2" | { bus, device, function } },
// { "masterAbort": { bus, device, function } } or { "stuck": { "port", "value" } }.
template <typename V>
void ParseDeviceFault(const V &value, const std::string &path, DeviceFaults &faults) {
  CheckKeys(value, path, kDeviceFaultKeys);
  if (value.size() != 1) {
    Fail(path, "a device fault is one of \"absent\", \"masterAbort\" and \"stuck\"");
  }
  if (value.contains("absent") && value["absent"].is_string()) {
    std::string at = Member(path, "absent");
    std::string device = Text(value["absent"], at);
    bool *absent = device == "superIo" ? &faults.superIoAbsent
                   : device == "uart3" ? &faults.uart3Absent
                   : device == "uart2" ? &faults.uart2Absent
                                       : nullptr;
    if (absent == nullptr) {
      Fail(at, "\"" + device + "\" is no device (superIo, uart3, uart2, or a PCI function's { bus, device, function })");
    }
    *absent = true;
  } else if (value.contains("absent")) {
    faults.absentPci.push_back(PciLocationOf(value["absent"], Member(path, "absent"), kAbsentPciKeys));
  } else if (value.contains("masterAbort")) {
    faults.pciReadsAbort.push_back(PciLocationOf(value["masterAbort"], Member(path, "masterAbort"), kMasterAbortKeys));
  } else {
    std::string at = Member(path, "stuck");
    CheckedObject(value["stuck"], at, kStuckKeys);
    uint16_t port = static_cast<uint16_t>(Number(Required(value["stuck"], at, "port"), Member(at, "port"), 0, 0xFFFF, "a port"));
    faults.stuckPorts[port] = Byte(Required(value["stuck"], at, "value"), Member(at, "value"));
  }
}

template <typename V>
bool IsDeviceFault(const V &value) {
  return value.contains("absent") || value.contains("masterAbort") || value.contains("stuck");
}

// The shorthand object, or a list of rules, device faults and shorthand objects in the order they apply.
template <typename V>
void ParseFaults(const V &value, const std::string &path, Board &board) {
  if (!value.is_array()) {
    Object(value, path);
    ParseFaultShorthands(value, path, kFaultKeys, board);
    return;
  }
  EachElement(value, path, [&](const auto &element, const std::string &at) {
    if (element.is_object() && IsDeviceFault(element)) {
      ParseDeviceFault(element, at, board.faults.devices);
    } else if (element.is_object() && !element.contains("call")) {
      ParseFaultShorthands(element, at, kFaultElementKeys, board);
    } else {
      board.faults.rules.push_back(ParseFaultRule(element, at));
    }
  });
}

// ---- the script ----

// The row of the table with this name; the table's names are listed when none has it.
template <typename V, typename Row, size_t N>
const Row &Named(const V &value, const Place &path, const Row (&rows)[N], const char *what) {
  std::string name = Text(value, path);
  std::vector<std::string> names;
  for (const Row &row : rows) {
    if (name == row.name) {
      return row;
    }
    names.push_back(row.name);
  }
  Fail(path, "\"" + name + "\" is not " + what + " (" + Joined(names) + ")");
}

template <typename V>
Step ParseStep(const V &value, const std::string &path) {
  Object(value, path);
  CheckKeys(value, path, kStepKeys);
  static const char *const kKinds[] = {"call", "install", "uninstall", "setAttribute", "setPin", "advanceUs"};
  const char *kind = nullptr;
  for (const char *candidate : kKinds) {
    if (value.contains(candidate)) {
      if (kind != nullptr) {
        Fail(path, std::string("a step does one thing: \"") + kind + "\" and \"" + candidate + "\" both given");
      }
      kind = candidate;
    }
  }
  if (kind == nullptr) {
    Fail(path, "a step needs one of \"call\", \"install\", \"uninstall\", \"setAttribute\", \"setPin\", \"advanceUs\"");
  }
  Step step;
  step.given = TreeOf(value);
  std::string kindText = kind;
  std::vector<std::string> allowed{kindText};
  if (kindText == "call") {
    step.kind = Step::Kind::Call;
    step.service = Named(value["call"], Member(path, "call"), kServices, "a service").service;
    if (step.service == Service::GetGpio || step.service == Service::SetGpio) {
      allowed.push_back("pin");
      const auto &pin = Required(value, path, "pin");
      if (pin.is_object()) {
        GpioPinAddress address = PinAddress(pin, Member(path, "pin"), kStepPinKeys);
        step.gpioPin = GpioPinId(address.socket, address.die, address.pin);
      } else {
        step.gpioPin = static_cast<uint32_t>(Number(pin, Member(path, "pin"), 0, 0xFFFFFFFF, "a pin identifier"));
      }
    }
    if (step.service == Service::SetGpio) {
      allowed.push_back("value");
      const auto &level = Required(value, path, "value");
      // SetGpio takes a BOOLEAN, a byte: every value reaches the driver as written.
      if (level.is_boolean()) {
        step.gpioValue = level.template get<bool>() ? 1 : 0;
      } else {
        step.gpioValue = Byte(level, Member(path, "value"), "a BOOLEAN");
      }
    }
  } else if (kindText == "install" || kindText == "uninstall") {
    step.kind = kindText == "install" ? Step::Kind::Install : Step::Kind::Uninstall;
    step.protocol = Named(value[kindText], Member(path, kindText), kScriptProtocols, "a protocol a script handles").protocol;
  } else if (kindText == "setAttribute") {
    step.kind = Step::Kind::SetAttribute;
    allowed.push_back("value");
    std::string name = Text(value["setAttribute"], Member(path, "setAttribute"));
    if (name.empty()) {
      Fail(Member(path, "setAttribute"), "an attribute needs a name");
    }
    step.attribute = Utf16(name);
    step.attributeValue = AttributeOf(Required(value, path, "value"), Member(path, "value"), kStepValueKeys);
  } else if (kindText == "setPin") {
    step.kind = Step::Kind::SetPin;
    allowed.push_back("level");
    step.pinAddress = PinAddress(value["setPin"], Member(path, "setPin"), kStepSetPinKeys);
    step.level = static_cast<uint8_t>(Number(Required(value, path, "level"), Member(path, "level"), 0, 1, "a level"));
  } else {
    step.kind = Step::Kind::AdvanceUs;
    step.advanceUs = Number(value["advanceUs"], Member(path, "advanceUs"), 0, kMaxAdvanceUs, "a time in microseconds");
  }
  for (const auto &[key, member] : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      Fail(Member(path, key), "this step takes no \"" + key + "\" (it takes: " + Joined(allowed) + ")");
    }
  }
  return step;
}

// Builds the document as the library's own parser does, and checks the keys of
// every object for duplicates, which a JSON object may not hold and which would
// otherwise pass silently, and the depth of nesting, which no board needs beyond
// a few levels and which the later copies of values would take on the stack.
// Each event costs the same however long the file: a board loads in time linear
// in its size.
class CheckedJsonParser {
 public:
  explicit CheckedJsonParser(Json &document) : dom_(document, true) {}

  bool null() { return Value(), dom_.null(); }
  bool boolean(bool value) { return Value(), dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return Value(), dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return Value(), dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const std::string &text) {
    return Value(), dom_.number_float(value, text);
  }
  bool string(std::string &value) { return Value(), dom_.string(value); }
  bool binary(Json::binary_t &value) { return Value(), dom_.binary(value); }
  bool start_object(std::size_t size) {
    Value();
    if (TooDeep()) return false;
    frames_.push_back(Frame{false, -1, {}, {}});
    return dom_.start_object(size);
  }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    Value();
    if (TooDeep()) return false;
    frames_.push_back(Frame{true, -1, {}, {}});
    return dom_.start_array(size);
  }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool key(std::string &key) {
    if (!frames_.back().seen.insert(key).second && !refusal_) {
      refusal_ = BoardRefusal(Member(PathOf(frames_.size() - 1), key), "duplicate key");
    }
    frames_.back().key = key;
    return dom_.key(key);
  }
  bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &error) {
    return dom_.parse_error(position, token, error);
  }

  // A duplicate key or too deep a nesting, the first found.
  const std::optional<BoardRefusal> &Refusal() const { return refusal_; }

 private:
  struct Frame {
    bool array;
    long index;
    std::string key;
    std::set<std::string> seen;
  };

  bool TooDeep() {
    if (frames_.size() < kMaxJsonNesting) return false;
    refusal_ = BoardRefusal(PathOf(frames_.size()),
                            "nested more than " + std::to_string(kMaxJsonNesting) + " levels deep");
    return true;
  }
  // A value begins: in an array, it is the next element.
  void Value() {
    if (!frames_.empty() && frames_.back().array) {
      frames_.back().index++;
    }
  }
  std::string PathOf(size_t depth) const {
    std::string path = "$";
    for (size_t i = 0; i < depth; ++i) {
      path = frames_[i].array ? JsonElement(path, frames_[i].index) : JsonMember(path, frames_[i].key);
    }
    return path;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> frames_;
  std::optional<BoardRefusal> refusal_;
};

Json ParseJson(std::string_view text) {
  Json document;
  CheckedJsonParser parser(document);
  try {
    Json::sax_parse(text.begin(), text.end(), &parser);  // stops early on a refusal
  } catch (const Json::exception &error) {
    // A syntax error, or a number too large for any type (out_of_range).
    std::string message = error.what();
    size_t cut = message.find("] ");
    Fail("$", "not valid JSON: " + (cut == std::string::npos ? message : message.substr(cut + 2)));
  }
  if (parser.Refusal()) {
    throw *parser.Refusal();
  }
  return document;
}

// The fast way through a board file: its top-level members one at a time, each
// value built as a tree of its own and handed to sink as soon as it ends, so
// that no tree of the whole document is built and copied. Anything amiss (bad
// syntax, a duplicate key, too deep a nesting, a document that is no object, a
// member the sink refuses) stops it: Parse then takes the file the checked way
// to say exactly what is wrong.
template <typename Sink>
class MemberStream {
 public:
  explicit MemberStream(Sink &sink) : sink_(sink) {}

  bool null() { return depth_ > 1 ? member_->null() : Whole(Json(nullptr)); }
  bool boolean(bool value) { return depth_ > 1 ? member_->boolean(value) : Whole(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    return depth_ > 1 ? member_->number_integer(value) : Whole(Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return depth_ > 1 ? member_->number_unsigned(value) : Whole(Json(value));
  }
  bool number_float(Json::number_float_t value, const std::string &text) {
    return depth_ > 1 ? member_->number_float(value, text) : Whole(Json(value));
  }
  bool string(std::string &value) { return depth_ > 1 ? member_->string(value) : Whole(Json(std::move(value))); }
  bool binary(Json::binary_t &) { return false; }
  bool start_object(std::size_t size) { return Open() && (depth_ == 1 || member_->start_object(size)); }
  bool end_object() {
    if (depth_ == 1) return true;  // the document's end
    return member_->end_object() && Close();
  }
  bool start_array(std::size_t size) { return depth_ > 0 && Open() && member_->start_array(size); }
  bool end_array() { return member_->end_array() && Close(); }
  bool key(std::string &key) {
    if (!seen_[depth_ - 1].insert(key).second) return false;
    if (depth_ > 1) return member_->key(key);
    key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

 private:
  // An object or array begins: the document, a member's value or a part of one.
  bool Open() {
    if (depth_ >= kMaxJsonNesting) return false;
    if (depth_ == 1) {
      value_ = Json();
      member_.emplace(value_, false);
    }
    depth_++;
    seen_.resize(depth_);
    return true;
  }
  // An object or array inside the document ends: a member's value, when it was one.
  bool Close() {
    depth_--;
    seen_.resize(depth_);
    return depth_ > 1 || Deliver();
  }
  // A member's value that is no object or array; none is the document.
  bool Whole(Json value) {
    if (depth_ == 0) return false;
    value_ = std::move(value);
    return Deliver();
  }
  bool Deliver() {
    try {
      sink_(key_, value_);
      return true;
    } catch (const BoardRefusal &) {
      return false;
    }
  }

  Sink &sink_;
  size_t depth_ = 0;  // objects and arrays open
  std::vector<std::set<std::string>> seen_;  // the keys of each open object
  std::string key_;  // of the member being read
  Json value_;
  std::optional<nlohmann::detail::json_sax_dom_parser<Json>> member_;
};

// A setPin step drives a pin of a die's GPIO bank, which only a listed die has.
void CheckScriptPins(const BoardFile &file) {
  for (size_t i = 0; i < file.script.size(); ++i) {
    const Step &step = file.script[i];
    if (step.kind == Step::Kind::SetPin && !DieListed(file.board, step.pinAddress.socket, step.pinAddress.die)) {
      Fail(Member(JsonElement("$.script", static_cast<int64_t>(i)), "setPin"),
           "socket " + std::to_string(step.pinAddress.socket) + " die " + std::to_string(step.pinAddress.die) +
               " is not among the dies ($.dies): its GPIO bank does not exist");
    }
  }
}

// The keys of the document, each with what reads its value into the board file.
// Adding a key is one row here (and its key set, when its value is an object).
// Each row's reader is one template, made for the library's trees and for the
// quick reader's values.
struct TopLevelKey {
  template <typename Read>
  constexpr TopLevelKey(const char *key, Read read) : name(key), readTree(read), readFast(read) {}
  void Read(const Json &value, const std::string &at, BoardFile &file) const { readTree(value, at, file); }
  void Read(const FastValue &value, const std::string &at, BoardFile &file) const { readFast(value, at, file); }

  const char *name;
  void (*readTree)(const Json &value, const std::string &at, BoardFile &file);
  void (*readFast)(const FastValue &value, const std::string &at, BoardFile &file);
};

const TopLevelKey kTopLevelKeys[] = {
    {"name", [](const auto &value, const std::string &at, BoardFile &file) { file.board.name = Text(value, at); }},
    {"cpu",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kCpuKeys);
       if (value.contains("apicId")) file.board.apicId = Byte(value["apicId"], Member(at, "apicId"), "an APIC id");
     }},
    {"portAccessNs",
     [](const auto &value, const std::string &at, BoardFile &file) {
       file.board.portAccessNs = Number(value, at, 1, kNsPerSecond, "a port-access cost in ns");
     }},
    {"watchdogMs",
     [](const auto &value, const std::string &at, BoardFile &file) {
       file.board.watchdogNs = Number(value, at, 1, 3'600'000, "a watchdog budget in ms") * kNsPerMs;
     }},
    {"memoryMiB",
     [](const auto &value, const std::string &at, BoardFile &file) {
       file.board.memoryBytes = Number(value, at, 0, kMaxMemoryMiB, "the machine's memory in MiB") << 20;
     }},
    {"cmos",
     [](const auto &value, const std::string &at, BoardFile &file) {
       EachNumberKey(value, at, 0xFF, "a CMOS index", [&](uint64_t index, const auto &byte, const std::string &keyPath) {
         file.board.cmos[static_cast<uint8_t>(index)] = Byte(byte, keyPath);
       });
     }},
    {"debugLevelHob",
     [](const auto &value, const std::string &at, BoardFile &file) {
       file.board.debugLevelHob = static_cast<uint32_t>(Number(value, at, 0, 0xFFFFFFFF, "a debug level"));
     }},
    {"superIo",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kSuperIoKeys);
       if (value.contains("uart3Active")) file.board.uart3Active = Bool(value["uart3Active"], Member(at, "uart3Active"));
       if (value.contains("uart2Active")) file.board.uart2Active = Bool(value["uart2Active"], Member(at, "uart2Active"));
     }},
    {"uarts", [](const auto &value, const std::string &at, BoardFile &file) { ParseUarts(value, at, file.board); }},
    {"boardRegisters",
     [](const auto &value, const std::string &at, BoardFile &file) {
       EachNumberKey(value, at, 0xFF, "a board register", [&](uint64_t index, const auto &byte, const std::string &keyPath) {
         file.board.boardRegisters[static_cast<uint8_t>(index)] = Byte(byte, keyPath);
       });
     }},
    {"dies", [](const auto &value, const std::string &at, BoardFile &file) { ParseDies(value, at, file.board); }},
    {"pciFunctions",
     [](const auto &value, const std::string &at, BoardFile &file) { ParsePciFunctions(value, at, file.board); }},
    {"gpio", [](const auto &value, const std::string &at, BoardFile &file) { ParseGpio(value, at, file.board); }},
    {"usbPortTable",
     [](const auto &value, const std::string &at, BoardFile &file) { ParseUsbPortTable(value, at, file.board); }},
    {"attributes",
     [](const auto &value, const std::string &at, BoardFile &file) { ParseAttributes(value, at, file.board); }},
    {"platformInfo",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kPlatformInfoKeys);
       file.board.systemId =
           static_cast<uint16_t>(Number(Required(value, at, "systemId"), Member(at, "systemId"), 0, 0xFFFF, "a SystemId"));
     }},
    {"usbPortControl",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kUsbPortControlKeys);
       file.board.usbPortControl = true;
     }},
    {"mc5744",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kMc5744Keys);
       file.board.mc5744 = true;
     }},
    {"smmCommunication",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kSmmKeys);
       file.board.smmCommunication =
           value.contains("status") ? Status(value["status"], Member(at, "status")) : EFI_SUCCESS;
     }},
    {"csmUsbTrigger",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kCsmUsbTriggerKeys);
       file.board.csmUsbTriggerAtEntry = true;
     }},
    {"otherSbService",
     [](const auto &value, const std::string &at, BoardFile &file) {
       CheckedObject(value, at, kOtherSbServiceKeys);
       file.board.otherSbServiceAtEntry = true;
     }},
    {"faults", [](const auto &value, const std::string &at, BoardFile &file) { ParseFaults(value, at, file.board); }},
    {"script",
     [](const auto &value, const std::string &at, BoardFile &file) {
       if (value.is_array() && value.size() > kMaxScriptSteps) {
         Fail(at, "the script has " + std::to_string(value.size()) + " steps; at most " +
                      std::to_string(kMaxScriptSteps));
       }
       EachElement(value, at, [&](const auto &step, const std::string &stepPath) {
         file.script.push_back(ParseStep(step, stepPath));
       });
       uint64_t advancedUs = 0;
       for (const Step &step : file.script) advancedUs += step.advanceUs;  // each at most kMaxAdvanceUs: no overflow
       if (advancedUs > kMaxAdvanceUs) {
         Fail(at, "the script's steps let " + std::to_string(advancedUs) + " us pass in all; at most " +
                      std::to_string(kMaxAdvanceUs));
       }
     }},
    {"expect",
     [](const auto &value, const std::string &at, BoardFile &file) {
       EachElement(value, at, [&](const auto &entry, const std::string &entryPath) {
         CheckKeys(Object(entry, entryPath), entryPath, kExpectKeys);
         std::variant<Expectation, ExpectationError> parsed = ParseExpectation(TreeOf(entry), entryPath);
         if (const auto *error = std::get_if<ExpectationError>(&parsed)) {
           Fail(error->path, error->message);
         }
         file.expect.push_back(std::get<Expectation>(std::move(parsed)));
       });
     }},
};

const KeySet &TopKeys() {
  static const KeySet keys = [] {
    KeySet set{"$", {}};
    for (const TopLevelKey &row : kTopLevelKeys) {
      set.keys.push_back(row.name);
    }
    return set;
  }();
  return keys;
}

// Reads one top-level member into the board file. An unknown key is refused
// (the checked way has named it before it gets here).
template <typename V>
void ParseMember(const std::string &key, const V &value, BoardFile &file) {
  for (const TopLevelKey &row : kTopLevelKeys) {
    if (key == row.name) {
      row.Read(value, Member("$", key), file);
      return;
    }
  }
  Fail(Member("$", key), "unknown key");
}

const Script &BuiltinScript();

// The checks of the board as a whole, once every member is read.
void Finish(BoardFile &file, bool portAccessNsGiven, bool scriptGiven) {
  const Board &board = file.board;
  if (auto refusal = ValidateBoard(board)) {
    throw *refusal;
  }
  CheckScriptPins(file);
  uint64_t accesses = board.watchdogNs / board.portAccessNs;
  if (accesses > kMaxAccessesPerCall) {
    Fail(portAccessNsGiven ? "$.portAccessNs" : "$.watchdogMs",
         "a port access of " + std::to_string(board.portAccessNs) + " ns under a watchdog of " +
             std::to_string(board.watchdogNs / kNsPerMs) + " ms lets one call make " + std::to_string(accesses) +
             " port accesses; at most " + std::to_string(kMaxAccessesPerCall));
  }
  if (!scriptGiven) {
    file.builtinScript = true;
    file.script = BuiltinScript();
  }
}

BoardFile NewBoardFile() {
  BoardFile file;
  file.board.name = "board";
  return file;
}

// The checked way: the whole document as a tree, checked in full before its
// members are read, so that a refusal names the first fault in that order.
BoardFile ParseChecked(std::string_view text) {
  Json document = ParseJson(text);
  const std::string root = "$";
  Object(document, root);
  CheckKeys(document, root, TopKeys());
  BoardFile file = NewBoardFile();
  for (const auto &[key, value] : document.items()) {
    ParseMember(key, value, file);
  }
  Finish(file, document.contains("portAccessNs"), document.contains("script"));
  return file;
}

// How a quick way through a file ended: with the board file, declined (the
// text is more than that way reads), or refused (a member was bad).
enum class Quick { Read, Declined, Refused };

// A quick way through a file: read(sink) hands each top-level member to sink
// as its value ends and says whether it read the text to its end. The same
// members are read by the same code in the same order as the checked way.
template <typename Read>
Quick ParseQuickly(Read read, BoardFile &file) {
  file = NewBoardFile();
  bool portAccessNsGiven = false;
  bool scriptGiven = false;
  auto sink = [&](const std::string &key, const auto &value) {
    ParseMember(key, value, file);
    portAccessNsGiven = portAccessNsGiven || key == "portAccessNs";
    scriptGiven = scriptGiven || key == "script";
  };
  try {
    if (!read(sink)) {
      return Quick::Declined;
    }
    Finish(file, portAccessNsGiven, scriptGiven);
  } catch (const BoardRefusal &) {
    return Quick::Refused;
  } catch (const Json::exception &) {
    return Quick::Declined;
  }
  return Quick::Read;
}

// The quick reader first (it reads most files), then the library's member
// stream for what it declines, and the checked way, which says what is wrong,
// for a file either finds a fault in.
BoardFile Parse(std::string_view text) {
  BoardFile file;
  auto fast = [&](auto &sink) {
    std::optional<FastValue> document = ReadFastDocument(text);
    if (!document) return false;
    for (const auto &[key, value] : document->items()) sink(key, value);
    return true;
  };
  Quick quick = ParseQuickly(fast, file);
  if (quick == Quick::Read) {
    return file;
  }
  if (quick == Quick::Declined) {
    auto streamed = [&](auto &sink) {
      MemberStream<std::remove_reference_t<decltype(sink)>> stream(sink);
      return Json::sax_parse(text.begin(), text.end(), &stream);
    };
    if (ParseQuickly(streamed, file) == Quick::Read) {
      return file;
    }
  }
  return ParseChecked(text);
}

// The built-in board's script, for files without one: parsed once.
const Script &BuiltinScript() {
  static const Script script = ParseChecked(BuiltinBoardText()).script;
  return script;
}

}  // namespace

std::variant<BoardFile, BoardRefusal> ParseBoardFile(std::string_view text) {
  try {
    return Parse(text);
  } catch (const BoardRefusal &refusal) {
    return refusal;
  }
}

// The path and the message may quote the file's own text: shown escaped.
std::string FormatBoardRefusal(const std::string &file, const BoardRefusal &refusal) {
  return file + ": " + EscapeControlCharacters(refusal.path + ": " + refusal.message);
}

std::string_view BuiltinBoardText() { return kSbsimBuiltinBoard; }

BoardFile BuiltinBoard() {
  auto parsed = ParseBoardFile(BuiltinBoardText());
  return std::get<BoardFile>(std::move(parsed));
}

bool DevicePathTextConverts(const std::u16string &text) {
  return !text.empty() && DevicePathFromText(text.c_str(), nullptr, 0) != 0;
}

const std::vector<std::string> &BoardFileKeys() {
  static const std::vector<std::string> keys = [] {
    std::set<std::string> all;
    for (const std::string &key : TopKeys().keys) {
      all.insert("$." + key);
    }
    for (const KeySet *set : kAllKeySets) {
      for (const std::string &key : set->keys) {
        all.insert(std::string(set->place) + "." + key);
      }
    }
    for (const char *place : kMapPlaces) {
      all.insert(std::string(place) + ".*");
    }
    return std::vector<std::string>(all.begin(), all.end());
  }();
  return keys;
}

std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());  // a byte makes at most one unit
  size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ascii++;
  out.resize(ascii);
  std::copy(utf8.begin(), utf8.begin() + static_cast<ptrdiff_t>(ascii), out.begin());
  for (size_t i = ascii; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    uint32_t code;
    size_t length;
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else {
      code = lead & 0x07;
      length = 4;
    }
    if (i + length > utf8.size()) {
      break;  // the JSON parser hands over valid UTF-8 only
    }
    for (size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

}  // namespace sbsim
