/*
 * Reaches the host's string copy and parameter registration through macros that hide the function
 * tables; PF_STRCPY needs a variable named in_data in the calling scope.
 */
#pragma once
// Utility callbacks the host hands the effect through in_data->utils.
#include "AE_Effect.h"

typedef struct {
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
  A_char* (*strcpy)(A_char* dest, const A_char* src);
} PF_ANSICallbacks;

typedef struct _PF_UtilCallbacks {
  PF_ANSICallbacks ansi;
} PF_UtilCallbacks;

#define PF_STRCPY(DST, SRC) (*in_data->utils->ansi.strcpy)((DST), (SRC))
#define PF_ADD_PARAM(IN_DATA, INDEX, DEF) ((IN_DATA)->inter.add_param((IN_DATA)->effect_ref, (INDEX), (DEF)))
