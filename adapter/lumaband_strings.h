#pragma once
// The effect's string table.
#include "AE_Effect.h"

enum {
  StrID_NONE = 0,
  StrID_Name = 1,
  StrID_Description = 2,
  StrID_NUMTYPES
};

struct TableString {
  A_long index;
  A_char str[256];
};

extern const TableString g_strs[StrID_NUMTYPES];

// The text of entry i; empty for an index outside the table.
const char* GetStringPtr(int i);
