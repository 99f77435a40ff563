// The MC5744 port-enable protocol: records the four port-enable words as they
// were at each SetPortEnables call, and each ApplyConfiguration.
#pragma once
#include <array>

#include "Siblings/SiblingProtocol.h"
#include <Protocol/SiblingProtocols.h>

namespace sbsim {

class Mc5744 final : public SiblingProtocol {
 public:
  explicit Mc5744(Machine &machine);
  // The port states the device holds after the last ApplyConfiguration.
  const std::array<uint32_t, 4> &AppliedPortEnables() const { return applied_; }

 private:
  void *Interface() override { return &served_.table; }
  static EFI_STATUS EFIAPI ApplyConfiguration(Mc5744Protocol *self, UINTN apply);
  static EFI_STATUS EFIAPI SetPortEnables(Mc5744Protocol *self, UINT32 *portEnables);

  ServedTable<Mc5744Protocol, Mc5744> served_;
  std::array<uint32_t, 4> pending_{1, 1, 1, 1};
  std::array<uint32_t, 4> applied_{1, 1, 1, 1};
};

}  // namespace sbsim
