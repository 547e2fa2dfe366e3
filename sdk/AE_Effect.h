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
typedef int32_t PF_Fixed;  // 16.16 fixed point
typedef A_long PF_Err;

enum { PF_Err_NONE = 0 };

#define PF_MAX_CHAN8 255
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
