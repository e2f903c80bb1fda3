// Process entry of Quillmoor Pro.
#include "app/QuillmoorProApplication.h"

#include "foundation/Folders.h"
#include "foundation/LogPrefixing.h"

#include <cstdlib>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new quillmoor::QuillmoorProApplication();
}

int main (int argc, char* argv[])
{
    // Temporary files (the LV2 format's resource folder among them) go to the product's
    // private folder, never the shared /tmp.
    if (const auto temporary = quillmoor::folders::temporaryFolder(); temporary != juce::File())
        ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);

    // Every console line is prefixed from the very first one, in both program modes.
    quillmoor::installLogPrefixing();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
