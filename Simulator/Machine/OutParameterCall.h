// Calls into the image of members that write their result through a pointer:
// the pointer handed over is the pool's out-parameter, never the host's stack,
// so that a member writing beyond it reaches no host frame.
#pragma once
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "Machine/Machine.h"

namespace sbsim {

// Calls member(out), out pointing to a T in the pool's out-parameter that
// holds value; value then holds what the call left there. A write beside it
// is recorded as pool corruption, naming the out-parameter by what. Nothing
// when the call was stopped or the machine has no pool memory. One such call
// at a time.
template <typename T, typename Member>
auto CallWithOutParameter(Machine &machine, const std::string &what, T &value, Member member)
    -> std::optional<std::invoke_result_t<Member, T *>> {
  static_assert(sizeof(T) <= Pool::kOutParameterBytes && std::is_trivially_copyable_v<T>);
  void *out = machine.pool().OutParameter(sizeof(T));
  if (out == nullptr) {
    return std::nullopt;
  }
  std::memcpy(out, &value, sizeof value);
  auto result = machine.Call([&] { return member(static_cast<T *>(out)); });
  machine.pool().CheckOutParameter(what);
  std::memcpy(&value, out, sizeof value);
  return result;
}

}  // namespace sbsim
