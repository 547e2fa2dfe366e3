#pragma once
// The host side of the suites and callbacks that EffectHost offers an effect.
#include <cstddef>

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "SPBasic.h"

namespace lmb::host {

// The suite directory; every suite the effect interface names is offered, apart from
// those the current host reports missing.
const SPBasicSuite* basic_suite();
PF_UtilCallbacks* util_callbacks();
PF_InteractCallbacks interact_callbacks();

// Handles as the handle suite makes them: a master pointer to a zeroed block of the
// requested size. Null when nothing could be allocated.
PF_Handle new_handle(A_u_long size);
void dispose_handle(PF_Handle handle);
// 0 for a handle this host did not make (or already disposed).
A_u_long handle_size(PF_Handle handle);
std::size_t live_handle_count();

}  // namespace lmb::host
