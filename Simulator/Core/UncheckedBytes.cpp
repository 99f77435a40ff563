// Copies and comparisons that pass the sanitizer's redzones unchecked.
#include "Core/UncheckedBytes.h"

#include <cstdint>
#include <cstring>

namespace sbsim {

#if defined(SB_SANITIZED)
// Sanitized builds use plain loops with address checks and coverage turned off; other builds call
// the C library. The ranges of a copy must not overlap, as memcpy requires.
__attribute__((no_sanitize("address", "coverage"))) void CopyUnchecked(void *to, const void *from, size_t size) {
  // Volatile forces each byte access to happen, so the compiler cannot fold the loop into memcpy.
  volatile uint8_t *out = static_cast<volatile uint8_t *>(to);
  const volatile uint8_t *in = static_cast<const volatile uint8_t *>(from);
  for (size_t i = 0; i < size; i++) out[i] = in[i];
}
__attribute__((no_sanitize("address", "coverage"))) bool SameUnchecked(const void *a, const void *b, size_t size) {
  const volatile uint8_t *left = static_cast<const volatile uint8_t *>(a);
  const volatile uint8_t *right = static_cast<const volatile uint8_t *>(b);
  for (size_t i = 0; i < size; i++) {
    if (left[i] != right[i]) return false;
  }
  // Also reached at size 0: empty ranges are the same.
  return true;
}
#else
void CopyUnchecked(void *to, const void *from, size_t size) { std::memcpy(to, from, size); }
bool SameUnchecked(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }
#endif

}  // namespace sbsim
