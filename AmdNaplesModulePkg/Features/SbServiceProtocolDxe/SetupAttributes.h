// Setup attributes as this driver reads them: each read resets the 62-byte value
// buffer and its size first, a failed read counts as no value at all, and values
// are compared with literals exactly, case and length included.
#pragma once
#include "SbServiceProtocolDxe.h"

#include <Library/BaseLib.h>

constexpr UINTN kAttributeValueChars = ATTRIBUTE_VALUE_BUFFER_SIZE / sizeof(CHAR16);

extern CHAR16 gInternalUsbAttributeName[];

struct AttributeValue {
  CHAR16 Text[kAttributeValueChars];
  UINT16 Size;
};

// Reads the attribute into Value; FALSE when the read failed.
BOOLEAN ReadAttribute(AttributeReadProtocol *AttributeRead, CHAR16 *Name, AttributeValue *Value);

// Exact, case-sensitive comparison. It stops at the literal's terminator at the
// latest, and every literal is shorter than the buffer, so a value that fills the
// buffer without a terminator is never read past its end and equals no literal.
template <UINTN LiteralChars>
BOOLEAN ValueIs(const AttributeValue &Value, const CHAR16 (&Literal)[LiteralChars]) {
  static_assert(LiteralChars <= kAttributeValueChars, "the literal and its terminator fit in the value buffer");
  return StrCmp(Value.Text, Literal) == 0;
}

// Reads an attribute and compares it with one literal; a failed read matches nothing.
template <UINTN LiteralChars>
BOOLEAN AttributeIs(AttributeReadProtocol *AttributeRead, CHAR16 *Name, AttributeValue *Value,
                    const CHAR16 (&Literal)[LiteralChars]) {
  return ReadAttribute(AttributeRead, Name, Value) && ValueIs(*Value, Literal);
}
