// The host image's frames from its unwind tables: finding a return address's
// entry through .eh_frame_hdr, running its rules up to the address, and
// stepping frame by frame with the rows kept.
#include "HostImage/ImageUnwind.h"

#include <algorithm>
#include <cstring>

#include "Core/UncheckedBytes.h"

namespace sbsim {
namespace {

// The registers the walk follows, by their DWARF numbers on x86-64.
enum : uint64_t { kRbp = 6, kRsp = 7, kReturnAddress = 16 };
// Pointer encodings: none, and the one a binary-search table has.
enum : uint8_t { kOmitted = 0xff, kDataRelativeSigned4 = 0x3b };

class TableReader {
 public:
  explicit TableReader(const uint8_t *at) : at_(at) {}
  const uint8_t *At() const { return at_; }
  void Skip(uint64_t bytes) { at_ += bytes; }

  uint8_t Byte() { return *at_++; }
  template <typename T>
  T Fixed() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  uint64_t Unsigned() {
    unsigned bits;
    uint8_t last;
    return Leb128(bits, last);
  }
  int64_t Signed() {
    unsigned bits;
    uint8_t last;
    uint64_t value = Leb128(bits, last);
    if (bits < 64 && (last & 0x40) != 0) value |= ~uint64_t{0} << bits;  // the sign, extended
    return static_cast<int64_t>(value);
  }
  // A pointer in one of the encodings the tables use: absolute, or relative to
  // where it is stored or to dataBase; nothing for any other.
  std::optional<uint64_t> Pointer(uint8_t encoding, uint64_t dataBase = 0) {
    auto field = reinterpret_cast<uint64_t>(at_);
    std::optional<uint64_t> value = Value(encoding);
    if (!value || (encoding & 0x80) != 0) return std::nullopt;  // indirect
    switch (encoding & 0x70) {
      case 0x00: return value;
      case 0x10: return *value + field;
      case 0x30: return dataBase != 0 ? std::optional<uint64_t>(*value + dataBase) : std::nullopt;
      default: return std::nullopt;
    }
  }
  // The stored value of an encoded pointer, as it is stored.
  std::optional<uint64_t> Value(uint8_t encoding) {
    switch (encoding & 0x0f) {
      case 0x00:
      case 0x04: return Fixed<uint64_t>();
      case 0x01: return Unsigned();
      case 0x02: return Fixed<uint16_t>();
      case 0x03: return Fixed<uint32_t>();
      case 0x09: return static_cast<uint64_t>(Signed());
      case 0x0a: return static_cast<uint64_t>(int64_t{Fixed<int16_t>()});
      case 0x0b: return static_cast<uint64_t>(int64_t{Fixed<int32_t>()});
      case 0x0c: return Fixed<uint64_t>();
      default: return std::nullopt;
    }
  }

 private:
  // A LEB128 number's bits, how many there are, and its last byte.
  uint64_t Leb128(unsigned &bits, uint8_t &last) {
    uint64_t value = 0;
    bits = 0;
    do {
      last = *at_++;
      if (bits < 64) value |= uint64_t{last & 0x7fu} << bits;
      bits += 7;
    } while ((last & 0x80) != 0);
    return value;
  }

  const uint8_t *at_;
};

// What a common information entry says of the entries that name it.
struct CommonInfo {
  uint64_t codeAlignment = 0;
  int64_t dataAlignment = 0;
  uint8_t pointerEncoding = 0;  // of the entries' addresses
  bool augmented = false;       // the entries carry an augmentation length
  const uint8_t *rules = nullptr, *rulesEnd = nullptr;
};

// Only what the host's unwinder reads alike: versions 1 and 3, and the
// augmentations z, R, P and L; the return address in its usual column.
std::optional<CommonInfo> ReadCommonInfo(const uint8_t *entry) {
  uint32_t length;
  std::memcpy(&length, entry, sizeof length);
  if (length == 0 || length == 0xffffffffu) return std::nullopt;
  TableReader reader(entry + 4);
  if (reader.Fixed<uint32_t>() != 0) return std::nullopt;  // not a common entry
  CommonInfo info;
  uint8_t version = reader.Byte();
  if (version != 1 && version != 3) return std::nullopt;
  const char *augmentation = reinterpret_cast<const char *>(reader.At());
  reader.Skip(std::strlen(augmentation) + 1);
  info.codeAlignment = reader.Unsigned();
  info.dataAlignment = reader.Signed();
  uint64_t returnColumn = version == 1 ? reader.Byte() : reader.Unsigned();
  if (returnColumn != kReturnAddress) return std::nullopt;
  if (augmentation[0] == 'z') {
    info.augmented = true;
    uint64_t bytes = reader.Unsigned();
    const uint8_t *rules = reader.At() + bytes;
    for (const char *letter = augmentation + 1; *letter != '\0'; ++letter) {
      if (*letter == 'R') {
        info.pointerEncoding = reader.Byte();
      } else if (*letter == 'L') {
        reader.Byte();
      } else if (*letter == 'P') {
        uint8_t encoding = reader.Byte();
        if ((encoding & 0x70) == 0x50 || !reader.Value(encoding)) return std::nullopt;  // aligned: not followed
      } else {
        return std::nullopt;
      }
    }
    reader = TableReader(rules);
  } else if (augmentation[0] != '\0') {
    return std::nullopt;
  }
  info.rules = reader.At();
  info.rulesEnd = entry + 4 + length;
  return info;
}

enum class Rule : uint8_t { Unsaved, Undefined, AtOffset, Other };

// A row of the rules: the frame's address and the three registers the walk follows.
struct Row {
  uint64_t cfaRegister = kRsp;
  int64_t cfaOffset = 0;
  bool cfaOther = false;  // an expression
  Rule rule[3] = {Rule::Unsaved, Rule::Unsaved, Rule::Unsaved};
  int64_t offset[3] = {0, 0, 0};
};

// A followed register's place in a row, or -1.
int Column(uint64_t reg) {
  switch (reg) {
    case kRbp: return 0;
    case kRsp: return 1;
    case kReturnAddress: return 2;
    default: return -1;
  }
}

void SetRule(Row &row, uint64_t reg, Rule rule, int64_t offset = 0) {
  if (int column = Column(reg); column >= 0) {
    row.rule[column] = rule;
    row.offset[column] = offset;
  }
}

// Runs rules [at, end) while the location is before target, as the host's
// unwinder does; false at an instruction it does not follow.
bool RunRules(const uint8_t *at, const uint8_t *end, const CommonInfo &info, uint64_t &location, uint64_t target,
              const Row &initial, Row &row, std::vector<Row> &remembered) {
  TableReader reader(at);
  while (reader.At() < end && location < target) {
    uint8_t op = reader.Byte();
    uint8_t operand = op & 0x3f;
    switch (op & 0xc0) {
      case 0x40: location += operand * info.codeAlignment; continue;
      case 0x80: SetRule(row, operand, Rule::AtOffset, static_cast<int64_t>(reader.Unsigned()) * info.dataAlignment); continue;
      case 0xc0:
        if (int column = Column(operand); column >= 0 && initial.rule[column] != Rule::Unsaved) return false;
        SetRule(row, operand, Rule::Unsaved);
        continue;
      default: break;
    }
    switch (op) {
      case 0x00: break;  // nop
      case 0x01:         // set_loc
        if (auto to = reader.Pointer(info.pointerEncoding)) {
          location = *to;
          break;
        }
        return false;
      case 0x02: location += reader.Fixed<uint8_t>() * info.codeAlignment; break;
      case 0x03: location += reader.Fixed<uint16_t>() * info.codeAlignment; break;
      case 0x04: location += reader.Fixed<uint32_t>() * info.codeAlignment; break;
      case 0x05: {  // offset_extended
        uint64_t reg = reader.Unsigned();
        SetRule(row, reg, Rule::AtOffset, static_cast<int64_t>(reader.Unsigned()) * info.dataAlignment);
        break;
      }
      case 0x06: {  // restore_extended
        uint64_t reg = reader.Unsigned();
        if (int column = Column(reg); column >= 0 && initial.rule[column] != Rule::Unsaved) return false;
        SetRule(row, reg, Rule::Unsaved);
        break;
      }
      case 0x07: SetRule(row, reader.Unsigned(), Rule::Undefined); break;
      case 0x08: SetRule(row, reader.Unsigned(), Rule::Unsaved); break;  // same_value
      case 0x09: {  // register
        uint64_t reg = reader.Unsigned();
        reader.Unsigned();
        SetRule(row, reg, Rule::Other);
        break;
      }
      case 0x0a: remembered.push_back(row); break;
      case 0x0b:
        if (remembered.empty()) return false;
        row = remembered.back();
        remembered.pop_back();
        break;
      case 0x0c:  // def_cfa
        row.cfaRegister = reader.Unsigned();
        row.cfaOffset = static_cast<int64_t>(reader.Unsigned());
        row.cfaOther = false;
        break;
      case 0x0d:
        row.cfaRegister = reader.Unsigned();
        row.cfaOther = false;
        break;
      case 0x0e: row.cfaOffset = static_cast<int64_t>(reader.Unsigned()); break;
      case 0x0f:  // def_cfa_expression
        reader.Skip(reader.Unsigned());
        row.cfaOther = true;
        break;
      case 0x10:    // expression
      case 0x16: {  // val_expression
        uint64_t reg = reader.Unsigned();
        reader.Skip(reader.Unsigned());
        SetRule(row, reg, Rule::Other);
        break;
      }
      case 0x11: {  // offset_extended_sf
        uint64_t reg = reader.Unsigned();
        SetRule(row, reg, Rule::AtOffset, reader.Signed() * info.dataAlignment);
        break;
      }
      case 0x12:  // def_cfa_sf
        row.cfaRegister = reader.Unsigned();
        row.cfaOffset = reader.Signed() * info.dataAlignment;
        row.cfaOther = false;
        break;
      case 0x13: row.cfaOffset = reader.Signed() * info.dataAlignment; break;
      case 0x14: {  // val_offset
        uint64_t reg = reader.Unsigned();
        reader.Unsigned();
        SetRule(row, reg, Rule::Other);
        break;
      }
      case 0x15: {  // val_offset_sf
        uint64_t reg = reader.Unsigned();
        reader.Signed();
        SetRule(row, reg, Rule::Other);
        break;
      }
      case 0x2e: reader.Unsigned(); break;  // GNU_args_size
      default: return false;
    }
  }
  return true;
}

bool Load(uint64_t address, MemoryRange stack, uint64_t &value) {
  if (!stack.Holds(address, sizeof value)) return false;
  CopyUnchecked(&value, reinterpret_cast<const void *>(address), sizeof value);  // a saved slot of the image's frame
  return true;
}

}  // namespace

std::optional<std::vector<uint64_t>> ImageUnwinder::Walk(const ImageCallFrame &from, size_t most, MemoryRange stack) {
  std::vector<uint64_t> frames;
  frames.reserve(most);
  uint64_t ip = from.returnAddress, sp = from.stackPointer, fp = from.framePointer;
  while (frames.size() < most) {
    if (!code_.Holds(ip, 1)) {
      if (frames.empty()) return std::nullopt;  // the host called the entry: its frames come first
      break;
    }
    // The host's unwinder reads a frame's row before it hands the frame over.
    std::optional<Step> step = StepAt(ip);
    if (!step) return std::nullopt;
    frames.push_back(ip);
    if (frames.size() == most || !step->returnAddressSaved) break;
    uint64_t cfa = (step->viaFramePointer ? fp : sp) + static_cast<uint64_t>(step->cfaOffset);
    if (!Load(cfa + static_cast<uint64_t>(step->returnAddressAt), stack, ip)) return std::nullopt;
    if (step->framePointerSaved && !Load(cfa + static_cast<uint64_t>(step->framePointerAt), stack, fp)) {
      return std::nullopt;
    }
    sp = cfa;
  }
  return frames;
}

std::optional<ImageUnwinder::Step> ImageUnwinder::StepAt(uint64_t returnAddress) {
  auto found = steps_.find(returnAddress);
  if (found == steps_.end()) {
    found = steps_.emplace(returnAddress, ReadStep(returnAddress)).first;
  }
  return found->second;
}

// The row of returnAddress's frame: its entry is the one that holds the call
// (the byte before the return address), its rules run up to the return address.
std::optional<ImageUnwinder::Step> ImageUnwinder::ReadStep(uint64_t returnAddress) const {
  const uint64_t pc = returnAddress - 1;
  if (header_ == nullptr || header_[0] != 1 || header_[3] != kDataRelativeSigned4 || !code_.Holds(pc, 1)) {
    return std::nullopt;
  }
  auto base = reinterpret_cast<uint64_t>(header_);
  TableReader reader(header_ + 4);
  if (header_[1] == kOmitted || !reader.Pointer(header_[1], base)) return std::nullopt;
  std::optional<uint64_t> count = header_[2] == kOmitted ? std::nullopt : reader.Pointer(header_[2], base);
  if (!count || *count == 0) return std::nullopt;
  // The table: pairs of (first address, entry), relative to the header, by address.
  const uint8_t *table = reader.At();
  auto entryAt = [&](uint64_t i, unsigned half) {
    int32_t value;
    std::memcpy(&value, table + i * 8 + half * 4, sizeof value);
    return base + static_cast<uint64_t>(int64_t{value});
  };
  if (pc < entryAt(0, 0)) return std::nullopt;
  uint64_t low = 0, high = *count;  // the entry is the last one whose first address is at most pc
  while (high - low > 1) {
    uint64_t middle = low + (high - low) / 2;
    (entryAt(middle, 0) <= pc ? low : high) = middle;
  }
  const auto *entry = reinterpret_cast<const uint8_t *>(entryAt(low, 1));
  uint32_t length, commonAt;
  std::memcpy(&length, entry, sizeof length);
  std::memcpy(&commonAt, entry + 4, sizeof commonAt);
  if (length == 0 || length == 0xffffffffu || commonAt == 0) return std::nullopt;
  std::optional<CommonInfo> info = ReadCommonInfo(entry + 4 - commonAt);
  if (!info) return std::nullopt;
  TableReader fields(entry + 8);
  std::optional<uint64_t> start = fields.Pointer(info->pointerEncoding);
  std::optional<uint64_t> range = fields.Value(info->pointerEncoding & 0x0f);
  if (!start || !range || pc < *start || pc - *start >= *range) return std::nullopt;
  if (info->augmented) fields.Skip(fields.Unsigned());

  Row row;
  std::vector<Row> remembered;
  uint64_t location = *start;
  if (!RunRules(info->rules, info->rulesEnd, *info, location, returnAddress, row, row, remembered)) {
    return std::nullopt;
  }
  const Row initial = row;
  if (!RunRules(fields.At(), entry + 4 + length, *info, location, returnAddress, initial, row, remembered)) {
    return std::nullopt;
  }
  const Rule fpRule = row.rule[0], spRule = row.rule[1], raRule = row.rule[2];
  if (row.cfaOther || (row.cfaRegister != kRbp && row.cfaRegister != kRsp) || spRule != Rule::Unsaved ||
      fpRule == Rule::Other || (raRule != Rule::AtOffset && raRule != Rule::Undefined)) {
    return std::nullopt;
  }
  Step step;
  step.viaFramePointer = row.cfaRegister == kRbp;
  step.cfaOffset = row.cfaOffset;
  step.returnAddressSaved = raRule == Rule::AtOffset;
  step.returnAddressAt = row.offset[2];
  step.framePointerSaved = fpRule == Rule::AtOffset;
  step.framePointerAt = row.offset[0];
  return step;
}

}  // namespace sbsim
