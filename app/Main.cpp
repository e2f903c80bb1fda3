// Process entry of Quillmoor Pro.
#include "app/QuillmoorProApplication.h"

#include "foundation/LogPrefixing.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new quillmoor::QuillmoorProApplication();
}

int main (int argc, char* argv[])
{
    // Every console line is prefixed from the very first one, in both program modes.
    quillmoor::installLogPrefixing();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
