// Copying and comparing memory that belongs to the image as it is. In a
// sanitized build the image's globals and the host memory a wild pointer names
// may hold redzones the sanitizer watches; these pass them unchecked, byte by
// byte so that the loops do not become watched library calls. Elsewhere they
// are memcpy and memcmp.
#pragma once
#include <cstddef>

namespace sbsim {

void CopyUnchecked(void *to, const void *from, size_t size);
bool SameUnchecked(const void *a, const void *b, size_t size);

}  // namespace sbsim
