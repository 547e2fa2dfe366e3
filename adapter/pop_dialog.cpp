#include "adapter/pop_dialog.h"

void PopDialog(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*) {}
