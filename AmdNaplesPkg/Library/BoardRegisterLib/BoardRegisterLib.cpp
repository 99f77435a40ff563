// Bit-field writes and the header read of the board register file.
#include <Library/BaseLib.h>
#include <Library/BoardRegisterLib.h>

namespace {
constexpr UINTN kIndexPort = 0xE0;
constexpr UINTN kDataPort = 0xE4;
constexpr UINT8 kHeaderRegister0 = 0;
constexpr UINT8 kHeaderRegister1 = 1;

UINT8 ReadRegister(UINT8 Index) {
  IoWrite8(kIndexPort, Index);
  return IoRead8(kDataPort);
}
}  // namespace

EFI_STATUS BoardRegisterWriteField(UINT8 Index, UINT8 Shift, UINT8 Width, UINT8 Value) {
  if (Shift > 7 || Width > 8 || Width == 0 || 8 - Shift < Width) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Current = ReadRegister(Index);
  UINT8 FieldMask = static_cast<UINT8>((1u << Width) - 1);
  UINT8 Mask = static_cast<UINT8>(FieldMask << Shift);
  // A Value wider than the field is cut to it, so that it cannot spill into the
  // register's other bits, which the caller asked to keep.
  UINT8 Field = static_cast<UINT8>((Value & FieldMask) << Shift);
  IoWrite8(kDataPort, static_cast<UINT8>((Current & ~Mask) | Field));
  return EFI_SUCCESS;
}

void BoardRegisterReadHeader(UINT8 *First, UINT8 *Second, UINT8 *Third) {
  UINT8 Register0 = ReadRegister(kHeaderRegister0);
  *First = static_cast<UINT8>(Register0 >> 4);
  *Second = static_cast<UINT8>(Register0 & 0x0F);
  *Third = static_cast<UINT8>(ReadRegister(kHeaderRegister1) & 0x0F);
}
