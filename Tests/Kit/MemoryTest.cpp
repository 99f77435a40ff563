// Kit memory and string routines.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

// Checks memory, string and GUID routines against fixed expected results; each test builds its own
// local data, so none depends on another.
TEST(KitMemory, CopyMemHandlesOverlapInBothDirections) {
  UINT8 Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Plain ascending byte copying would reread overwritten bytes and leave 1, 2, 1, 2, 1, 2, 7, 8.
  CopyMem(Bytes + 2, Bytes, 4);
  EXPECT_EQ(0, CompareMem(Bytes, (const UINT8[]){1, 2, 1, 2, 3, 4, 7, 8}, 8));
  // Here descending order would fail, giving 3, 4, 3, 4, 3, 4, 7, 8.
  CopyMem(Bytes, Bytes + 2, 4);
  EXPECT_EQ(0, CompareMem(Bytes, (const UINT8[]){1, 2, 3, 4, 3, 4, 7, 8}, 8));
}

TEST(KitString, StrCmpIsExactAndCaseSensitive) {
  EXPECT_EQ(0, StrCmp(u"Off", u"Off"));
  EXPECT_NE(0, StrCmp(u"Off", u"off"));
  EXPECT_NE(0, StrCmp(u"Off", u"Off "));
  EXPECT_LT(StrCmp(u"Of", u"Off"), 0);
  EXPECT_EQ(3u, StrLen(u"Off"));
  EXPECT_EQ(0u, AsciiStrLen(""));
}

TEST(KitGuid, CompareAndCopy) {
  EFI_GUID A = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_GUID B = {};
  EXPECT_FALSE(CompareGuid(&A, &B));
  CopyGuid(&B, &A);
  EXPECT_TRUE(CompareGuid(&A, &B));
}
