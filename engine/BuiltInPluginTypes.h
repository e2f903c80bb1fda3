#pragma once

namespace audioengine
{
class PluginManager;
}

namespace quillmoor
{
/** Registers the program's built-in plug-in types with the engine, each under the type
    string its class reports, once, in their fixed order. */
void registerBuiltInPluginTypes (audioengine::PluginManager&);
} // namespace quillmoor
