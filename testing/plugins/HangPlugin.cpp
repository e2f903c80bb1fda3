// A plug-in whose factory never returns.
#include "VstModuleEntry.h"

#include <unistd.h>

QM_TEST_PLUGIN_EXPORT void* GetPluginFactory()
{
    for (;;)
        ::pause();
}
