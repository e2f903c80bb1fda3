// A plug-in whose factory writes through a null pointer: the host crashes in this module's
// code as soon as it asks for the factory, right after loading it.
#include "VstModuleEntry.h"

namespace
{
int* volatile nowhere = nullptr;
} // namespace

QM_TEST_PLUGIN_EXPORT __attribute__ ((noinline)) void quillmoorTestPluginWriteThroughNull()
{
    *nowhere = 42;
}

QM_TEST_PLUGIN_EXPORT void* GetPluginFactory()
{
    quillmoorTestPluginWriteThroughNull();
    return nullptr;
}
