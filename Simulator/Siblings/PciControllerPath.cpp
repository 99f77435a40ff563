// Building a PCI controller's device path from its text.
#include "Siblings/PciControllerPath.h"

#include <algorithm>
#include <map>

namespace sbsim {
namespace {

// Node headers: type, subtype, then the whole node's length, little-endian.
constexpr uint8_t kHardwareType = 0x01, kPciSubtype = 0x01, kPciLength = 6;
constexpr uint8_t kAcpiType = 0x02, kAcpiSubtype = 0x01, kAcpiLength = 12;
constexpr uint8_t kEndType = 0x7F, kEndEntireSubtype = 0xFF, kEndLength = 4;

// A compressed EISA id: the product number above three letters of five bits each
// (A is 1), the first letter highest.
constexpr uint32_t EisaId(const char (&vendor)[4], uint16_t product) {
  const uint32_t letters = (uint32_t(vendor[0] - 'A' + 1) << 10) | (uint32_t(vendor[1] - 'A' + 1) << 5) |
                           uint32_t(vendor[2] - 'A' + 1);
  return (uint32_t(product) << 16) | letters;
}
constexpr uint32_t kPciRootHid = EisaId("PNP", 0x0A03);
constexpr uint32_t kPcieRootHid = EisaId("PNP", 0x0A08);
static_assert(kPciRootHid == 0x0A0341D0 && kPcieRootHid == 0x0A0841D0);

struct Node {
  std::u16string_view name;
  std::vector<std::u16string_view> fields;
};

std::string Ascii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

std::string Quoted(std::u16string_view text) { return "\"" + Ascii(text) + "\""; }

std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return parts;
    start = end + 1;
  }
}

// Name(field,...) with no parenthesis inside the fields.
std::optional<Node> ParseNode(std::u16string_view text) {
  size_t open = text.find(u'(');
  if (open == text.npos || open == 0 || text.back() != u')') return std::nullopt;
  std::u16string_view inside = text.substr(open + 1, text.size() - open - 2);
  if (inside.find_first_of(u"()") != inside.npos) return std::nullopt;
  return Node{text.substr(0, open), Split(inside, u',')};
}

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 99;
}

// Decimal, or hexadecimal after 0x or 0X; nothing when it is no number. A value
// above 32 bits comes back as 2^32, so that a range check still refuses it.
std::optional<uint64_t> Number(std::u16string_view text) {
  constexpr uint64_t kAbove32Bits = 0x100000000;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : text) {
    int digit = DigitValue(c);
    if (digit >= static_cast<int>(base)) return std::nullopt;
    value = std::min(value * base + static_cast<unsigned>(digit), kAbove32Bits);
  }
  return value;
}

void PutHeader(std::vector<uint8_t> &bytes, uint8_t type, uint8_t subtype, uint8_t length) {
  bytes.insert(bytes.end(), {type, subtype, length, 0});
}

void PutUint32(std::vector<uint8_t> &bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

struct Builder {
  std::vector<uint8_t> bytes;
  std::string refusal;

  bool Refuse(std::string why) {
    refusal = std::move(why);
    return false;
  }

  // A field of node, within 0 to max; what is refused names the field by what.
  std::optional<uint32_t> Field(std::u16string_view node, std::u16string_view field, uint32_t max,
                                const char *what) {
    std::optional<uint64_t> value = Number(field);
    if (!value) {
      Refuse("in " + Quoted(node) + ", " + Quoted(field) + " is not a number");
      return std::nullopt;
    }
    if (*value > max) {
      Refuse("in " + Quoted(node) + ", " + what);
      return std::nullopt;
    }
    return static_cast<uint32_t>(*value);
  }

  bool Root(std::u16string_view text) {
    std::optional<Node> node = ParseNode(text);
    if (!node || (node->name != u"PciRoot" && node->name != u"PcieRoot") || node->fields.size() != 1) {
      return Refuse("it starts with " + Quoted(text) + ", not PciRoot(UID) or PcieRoot(UID)");
    }
    std::optional<uint32_t> uid = Field(text, node->fields[0], 0xFFFFFFFF, "a UID is 0 to 0xFFFFFFFF");
    if (!uid) return false;
    PutHeader(bytes, kAcpiType, kAcpiSubtype, kAcpiLength);
    PutUint32(bytes, node->name == u"PciRoot" ? kPciRootHid : kPcieRootHid);
    PutUint32(bytes, *uid);
    return true;
  }

  bool Pci(std::u16string_view text) {
    std::optional<Node> node = ParseNode(text);
    if (!node || node->name != u"Pci" || node->fields.size() != 2) {
      return Refuse(Quoted(text) + " is not Pci(Device,Function)");
    }
    std::optional<uint32_t> device = Field(text, node->fields[0], 31, "a device is 0 to 31");
    if (!device) return false;
    std::optional<uint32_t> function = Field(text, node->fields[1], 7, "a function is 0 to 7");
    if (!function) return false;
    PutHeader(bytes, kHardwareType, kPciSubtype, kPciLength);
    bytes.push_back(static_cast<uint8_t>(*function));
    bytes.push_back(static_cast<uint8_t>(*device));
    return true;
  }

  bool Path(std::u16string_view text) {
    if (text.empty()) return Refuse("it is empty");
    for (char16_t c : text) {
      if (c <= u' ' || c > u'~') return Refuse("it holds a blank, a control character or a character beyond ASCII");
    }
    std::vector<std::u16string_view> nodes = Split(text, u'/');
    if (!Root(nodes[0])) return false;
    for (size_t index = 1; index < nodes.size(); index++) {
      if (!Pci(nodes[index])) return false;
    }
    PutHeader(bytes, kEndType, kEndEntireSubtype, kEndLength);
    return true;
  }
};

}  // namespace

PciControllerPath BuildPciControllerPath(std::u16string_view text) {
  // A board's paths are built when it is checked and again when it is made, and
  // a sweep's boards share them: the last texts' paths are kept for the thread.
  constexpr size_t kKeptPaths = 64;
  thread_local std::map<std::u16string, PciControllerPath, std::less<>> kept;
  if (auto found = kept.find(text); found != kept.end()) return found->second;
  Builder builder;
  PciControllerPath path = builder.Path(text) ? PciControllerPath{std::move(builder.bytes), {}}
                                              : PciControllerPath{std::nullopt, builder.refusal};
  if (kept.size() >= kKeptPaths) kept.clear();
  kept.emplace(text, path);
  return path;
}

}  // namespace sbsim
