// Everything a UEFI driver source needs of the UEFI base definitions.
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>
