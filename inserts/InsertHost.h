#pragma once

namespace audioengine
{
class Plugin;
}

namespace quillmoor
{
/** The insert slots of a track: the plug-ins the user put into its chain, as opposed to
    the engine's own stages (fader, meters, sends and returns, channel pan, ...). */
class InsertHost
{
public:
    /** True when the plug-in's type is none of the engine's own stage types ("volume",
        "level", "auxsend", "auxreturn", "freezePoint", "insert", "rack", "vca", "ReWire",
        "text", "channelpan", "qmLoudnessTap"); types compare exactly. Message thread. */
    static bool isInsertPlugin (audioengine::Plugin&);
};
} // namespace quillmoor
