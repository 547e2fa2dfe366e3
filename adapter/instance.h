#pragma once
// Access to the records behind an instance's sequence-data handle.
#include "AE_EffectCBSuites.h"
#include "adapter/lumaband.h"

// The live record behind `handle`, or null when the handle is missing, empty, or holds
// anything else (a stored record, or bytes of another size).
inline InstanceState* LiveState(const PF_HandleSuite2* handles, PF_Handle handle) {
  if (!handle || !*handle) return nullptr;
  if (handles->host_get_handle_size(handle) != sizeof(InstanceState)) return nullptr;
  auto* state = static_cast<InstanceState*>(*handle);
  return state->flat == 0 ? state : nullptr;
}
