// Reads a fuzz input as a stream of choices: numbers, booleans, picks from a
// list and byte strings. An exhausted input reads as zeros, so every input,
// however short, describes one complete case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sbfuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - offset_; }
  bool Empty() const { return offset_ >= size_; }

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }

  // The next bytes as a little-endian number of the given type.
  template <typename T>
  T Number() {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); i++) {
      value |= static_cast<uint64_t>(Byte()) << (8 * i);
    }
    return static_cast<T>(value);
  }

  bool Bool() { return (Byte() & 1) != 0; }

  // A number in [0, bound), bound > 0; one byte when the bound fits in one.
  size_t Below(size_t bound) {
    if (bound <= 1) {
      return 0;
    }
    uint64_t value = bound <= 256 ? Byte() : Number<uint32_t>();
    return static_cast<size_t>(value % bound);
  }

  // True with a chance of about 1 in n.
  bool OneIn(unsigned n) { return Below(n) == 0; }

  template <typename T>
  const T &Pick(const std::vector<T> &choices) {
    return choices[Below(choices.size())];
  }
  template <typename T, size_t N>
  const T &Pick(const T (&choices)[N]) {
    return choices[Below(N)];
  }

  // A length byte (below maxLength + 1) and that many bytes.
  std::vector<uint8_t> Bytes(size_t maxLength) {
    size_t length = Below(maxLength + 1);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < length && !Empty(); i++) {
      bytes.push_back(Byte());
    }
    return bytes;
  }

  // Text of up to maxLength characters, each one fuzzed byte (so any value
  // 0x00-0xFF, the null included).
  std::u16string Text(size_t maxLength) {
    std::u16string text;
    for (uint8_t byte : Bytes(maxLength)) {
      text.push_back(static_cast<char16_t>(byte));
    }
    return text;
  }

  // Everything not read yet.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> rest(data_ + offset_, data_ + size_);
    offset_ = size_;
    return rest;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace sbfuzz
