// A module that loads but offers no plug-in factory at all.
#include "VstModuleEntry.h"
