/*
 * Declares the plain C types through which a host drives an effect: a command number selects the
 * work, PF_InData brings the host's callbacks and state, PF_OutData takes flags and handles back,
 * and an array of parameter pointers and an output image go along. A parameter is a tagged union,
 * with param_type telling which member of `u` holds its value. An image is raw memory described by
 * its size, row step and flags. Host and effect share these records in memory, so field order,
 * field widths and the constants' numbers have to agree on both sides.
 */
#pragma once
// Our own declarations of the host effect interface, written from what the effect uses.
// Names follow the host's so the effect can be built against the real headers instead.
#include <cstdint>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef char A_char;
// Holds the real value times 65536, so 0x8000 is 0.5 and 0x10000 is 1.0. Values from 32768.0 up do
// not fit.
typedef int32_t PF_Fixed;  // 16.16 fixed point
typedef A_long PF_Err;

enum { PF_Err_NONE = 0 };

#define PF_MAX_CHAN8 255
// Full intensity is 32768, not 65535, so half is exactly 16384. The unsigned 16-bit channel can
// hold larger numbers, which lie outside the pixel's range.
#define PF_MAX_CHAN16 32768

// 8-bit pixel: alpha, red, green, blue in memory order.
typedef struct {
  A_u_char alpha, red, green, blue;
} PF_Pixel;
typedef PF_Pixel PF_Pixel8;

// 16-bit pixel, channels 0..32768.
typedef struct {
  A_u_short alpha, red, green, blue;
} PF_Pixel16;

// ---------------------------------------------------------------------------------------
// Commands, records and flags of the effect interface.

#include <cstddef>

typedef int32_t A_Err;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamValue;
typedef A_u_long PF_OutFlags;
typedef A_u_long PF_OutFlags2;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_ChangeFlags;
typedef A_long PF_WorldFlags;
typedef A_long PF_Boolean;
typedef A_long PF_ParamType;

// A handle is a pointer to a master pointer; the master pointer addresses the block.
typedef void** PF_Handle;
// Opaque identity of one effect instance inside the host.
typedef struct _PF_ProgressInfo* PF_ProgPtr;

#define PF_MAX_EFFECT_MSG_LEN 255
// 31 characters and the terminating zero exactly fill the 32-byte name array of PF_ParamDef.
#define PF_MAX_EFFECT_PARAM_NAME_LEN 31

// Version packing of out_data->my_version.
#define PF_Vers_BUILD_BITS 0x1ffL
// The fields lie side by side: build in bits 0 to 8, stage 9 to 10, bugfix 11 to 14, subversion 15
// to 18, version 19 to 21. Packed numbers therefore compare in version order as long as each part
// fits its mask.
#define PF_Vers_BUILD_SHIFT 0
#define PF_Vers_STAGE_BITS 0x3L
#define PF_Vers_STAGE_SHIFT 9
#define PF_Vers_BUGFIX_BITS 0xfL
#define PF_Vers_BUGFIX_SHIFT 11
#define PF_Vers_SUBVERS_BITS 0xfL
#define PF_Vers_SUBVERS_SHIFT 15
#define PF_Vers_VERS_BITS 0x7L
#define PF_Vers_VERS_SHIFT 19
// Masks each part before shifting it, so a part that is too large loses its high bits instead of
// spilling into its neighbour: version 9 packs as 1. PF_VERSION(1, 2, 3, PF_Stage_RELEASE, 4) is
// 524288 + 65536 + 6144 + 1536 + 4 = 597508.
#define PF_VERSION(vers, subvers, bugvers, stage, build)                          \
  (A_u_long)((((A_u_long)(vers) & PF_Vers_VERS_BITS) << PF_Vers_VERS_SHIFT) |      \
             (((A_u_long)(subvers) & PF_Vers_SUBVERS_BITS) << PF_Vers_SUBVERS_SHIFT) | \
             (((A_u_long)(bugvers) & PF_Vers_BUGFIX_BITS) << PF_Vers_BUGFIX_SHIFT) | \
             (((A_u_long)(stage) & PF_Vers_STAGE_BITS) << PF_Vers_STAGE_SHIFT) |   \
             (((A_u_long)(build) & PF_Vers_BUILD_BITS) << PF_Vers_BUILD_SHIFT))

enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

enum {
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_BAD_CALLBACK_PARAM = 516,
};

typedef A_long PF_Cmd;
// The numbers are part of the interface and have gaps (2, 15 to 27), so the list must not be
// renumbered to close them.
enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_GET_FLATTENED_SEQUENCE_DATA = 28,
};

enum {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1L << 4,
  PF_OutFlag_I_DO_DIALOG = 1L << 5,
  PF_OutFlag_REFRESH_UI = 1L << 17,
  PF_OutFlag_FORCE_RERENDER = 1L << 22,
  PF_OutFlag_DEEP_COLOR_AWARE = 1L << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1L << 26,
};

// Goes into out_flags2, a separate word: bit 22 means FORCE_RERENDER in out_flags but
// AE13_5_THREADSAFE here, so a flag stored in the wrong field asks for something else without any
// error.
enum {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_AE13_5_THREADSAFE = 1L << 22,
  PF_OutFlag2_SUPPORTS_GET_FLATTENED_SEQUENCE_DATA = 1L << 23,
};

enum {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_CANNOT_TIME_VARY = 1L << 1,
  PF_ParamFlag_SUPERVISE = 1L << 6,
};

enum {
  PF_PUI_NONE = 0,
  PF_PUI_NO_ECW_UI = 1L << 3,
  PF_PUI_DISABLED = 1L << 5,
  PF_PUI_INVISIBLE = 1L << 9,
};

enum {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1L << 0,
};

enum {
  PF_WorldFlag_DEEP = 1L << 0,
};

enum {
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POPUP = 7,
  PF_Param_BUTTON = 14,
};

enum { PF_ValueDisplayFlag_NONE = 0 };

typedef struct {
  A_long left, top, right, bottom;
} PF_LRect;
typedef PF_LRect PF_Rect;

typedef void* PF_PixelPtr;

// An image: `rowbytes` bytes per row, rows from the top down, pixels PF_Pixel or
// PF_Pixel16 (world_flags has PF_WorldFlag_DEEP).
typedef struct {
  // Untyped, so the pixel size follows from world_flags: 4 bytes, or 8 with PF_WorldFlag_DEEP.
  PF_PixelPtr data;
  A_long width;
  A_long height;
  // Step from one row to the next; it may exceed width times pixel size. Pixel (x, y) of an 8-bit
  // image starts at byte y * rowbytes + 4 * x.
  A_long rowbytes;
  PF_WorldFlags world_flags;
  PF_Rect extent_hint;
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

typedef struct {
  PF_Fixed value;
  PF_Fixed valid_min, valid_max;
  PF_Fixed slider_min, slider_max;
  PF_Fixed dephault;
  A_short precision;
  A_short display_flags;
} PF_FixedSliderDef;

typedef struct {
  PF_ParamValue value;
  PF_Boolean dephault;
  union {
    const A_char* nameptr;
  } u;
} PF_CheckBoxDef;

typedef struct {
  // Choices count from 1: with "A|B|C" the value 2 selects B.
  PF_ParamValue value;
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;  // choice labels separated by "|"
  } u;
} PF_PopupDef;

typedef struct {
  PF_ParamValue value;
  union {
    const A_char* namesptr;  // the text on the button
  } u;
} PF_ButtonDef;

typedef struct {
  PF_Pixel value;
  PF_Pixel dephault;
} PF_ColorDef;

typedef union {
  PF_LayerDef ld;
  PF_FixedSliderDef fd;
  PF_CheckBoxDef bd;
  PF_PopupDef pd;
  PF_ButtonDef button_d;
  PF_ColorDef cd;
} PF_ParamDefUnion;

typedef struct {
  // Both names share the same storage, so writing change_flags overwrites the id.
  union {
    A_long id;                    // at PARAMS_SETUP: the stored identity
    PF_ChangeFlags change_flags;  // during commands: what the effect changed
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[32];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
} PF_ParamDef;

// Index 0 is the input layer, so the effect's own parameters start at 1.
typedef PF_ParamDef* PF_ParamList[];

// The `extra` argument of PF_Cmd_USER_CHANGED_PARAM.
typedef struct {
  PF_ParamIndex param_index;
} PF_UserChangedParamExtra;

struct SPBasicSuite;
struct _PF_UtilCallbacks;

typedef struct {
  // A checked-out parameter has to be handed back through checkin_param with the same record.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
} PF_InteractCallbacks;

typedef struct {
  PF_InteractCallbacks inter;
  struct _PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long current_time;
  A_long time_step;
  A_u_long time_scale;
  PF_Handle global_data;
  PF_Handle sequence_data;
  const struct SPBasicSuite* pica_basicP;
} PF_InData;

typedef struct {
  A_u_long my_version;
  A_char name[32];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  PF_OutFlags out_flags;
  PF_OutFlags2 out_flags2;
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
} PF_OutData;

// The iterate suites may call this from several threads at once, so whatever refcon points to has
// to be read-only or guarded.
typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);

// The one function a plug-in exports.
typedef PF_Err (*PF_EntryPointFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                    PF_LayerDef* output, void* extra);

#if defined(_WIN32)
#define DllExport __declspec(dllexport)
#else
#define DllExport __attribute__((visibility("default")))
#endif
