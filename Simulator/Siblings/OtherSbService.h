// Another driver's instance of the southbridge service protocol, installed
// before the driver's own, so that the driver meets the protocol already in the
// handle database. Its entries are not modelled: each answers EFI_UNSUPPORTED
// and records a fault.
#pragma once
#include "Siblings/SiblingProtocol.h"
#include <Protocol/SbServiceProtocol.h>

namespace sbsim {

class OtherSbService final : public SiblingProtocol {
 public:
  explicit OtherSbService(Machine &machine);
  const SbServiceProtocol *Table() const { return &table_; }

 private:
  void *Interface() override { return &table_; }
  SbServiceProtocol table_;
};

}  // namespace sbsim
