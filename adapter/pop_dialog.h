#pragma once
// Hand-off to the Preset Editor, run when the user presses "Open Editor...".
#include "AE_Effect.h"

// The Preset Editor takes over here: it edits a copy of the instance's model on the
// current frame and, on "Save & Close", writes the result back. Until the editor is part
// of the effect this does nothing, and the button ends with the common change steps.
void PopDialog(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
