/*
 * Looks texts up by array position, ignoring each entry's stored index, so entries must follow the
 * enum's order.
 */
#include "adapter/lumaband_strings.h"

const TableString g_strs[StrID_NUMTYPES] = {
    {StrID_NONE, ""},
    {StrID_Name, "Lumaband 3.76"},
    {StrID_Description, "False-colour exposure mapping for video.\rCopyright 2016-2024 the Lumaband makers."},
};

const char* GetStringPtr(int i) {
  if (i < 0 || i >= StrID_NUMTYPES) return g_strs[StrID_NONE].str;
  return g_strs[i].str;
}
