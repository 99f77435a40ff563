// Port and memory-mapped I/O: the CPU primitives of BaseLib.h.
#pragma once
#include <Library/BaseLib.h>
