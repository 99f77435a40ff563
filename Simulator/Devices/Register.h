// A device register declared as a struct of named bit-fields, converted to and
// from the value on the bus. Bit-fields are allocated from the least
// significant bit (the x86-64 psABI), so a register's first field is its bit 0.
#pragma once
#include <bit>
#include <cstdint>
#include <type_traits>

namespace sbsim {

template <typename Register>
using RegisterValue = std::conditional_t<sizeof(Register) == 1, uint8_t,
                                         std::conditional_t<sizeof(Register) == 2, uint16_t, uint32_t>>;

template <typename Register>
RegisterValue<Register> Raw(Register value) {
  static_assert(sizeof(Register) == 1 || sizeof(Register) == 2 || sizeof(Register) == 4);
  return std::bit_cast<RegisterValue<Register>>(value);
}

template <typename Register>
Register As(RegisterValue<Register> value) {
  return std::bit_cast<Register>(value);
}

}  // namespace sbsim
