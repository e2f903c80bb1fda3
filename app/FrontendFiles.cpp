/*
 * Gathers the files compiled into the program into one list, pairing each original name with its
 * data pointer and size; the bytes themselves are not copied here.
 */
#include "app/ResourceProvider.h"

#include "webui/FrontendData.h"

namespace quillmoor
{
std::vector<CompiledFile> compiledFrontendFiles()
{
    std::vector<CompiledFile> files;
    files.reserve (static_cast<size_t> (frontend_data::namedResourceListSize));

    for (int i = 0; i < frontend_data::namedResourceListSize; ++i)
    {
        CompiledFile file;
        file.originalName = juce::String::fromUTF8 (frontend_data::originalFilenames[i]);
        // `file.size` is filled in by this call through its second argument.
        file.data = frontend_data::getNamedResource (frontend_data::namedResourceList[i], file.size);
        files.push_back (file);
    }

    return files;
}
} // namespace quillmoor
