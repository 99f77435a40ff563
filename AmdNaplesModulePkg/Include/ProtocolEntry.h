// Pins a member of a protocol table at its entry, counted from 1. Callers on
// both sides reach an entry only by its position, so each entry of a table that
// crosses the image boundary is checked against the position it is known by.
#pragma once

#define PROTOCOL_ENTRY(Table, Member, Entry)                      \
  static_assert(__builtin_offsetof(Table, Member) == ((Entry) - 1) * 8, \
                #Table " entry " #Entry " is " #Member)
