#pragma once
// Hand-off to the Preset Editor, run when the user presses "Open Editor...".
#include <cstdint>
#include <memory>
#include <vector>

#include "AE_Effect.h"

// The editor edits a copy of the instance's model on the input frame at the current time;
// on "Save & Close" the edited settings go back into the model and the host parameters.
// A re-render is requested in every case.
void PopDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// The layer's pixels as packed 8-bit RGB, rows from the top down, alpha dropped: 8-bit,
// 16-bit (0..32768) and float (0..1, clamped) layers, rows of any padding. Null for a
// layer without pixels.
std::shared_ptr<std::vector<uint8_t>> LayerToRgb(const PF_LayerDef& layer);
