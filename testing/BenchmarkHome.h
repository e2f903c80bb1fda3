#pragma once

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace quillmoor::testing
{
/** Points HOME and the XDG folders at `folderName` in the working folder (benchmarks run from
    build/benchmarks), so a by-hand benchmark run never writes into the real home; answers
    the folder. */
inline std::filesystem::path useBenchmarkHome (const char* folderName)
{
    namespace fs = std::filesystem;
    const auto home = fs::current_path() / folderName;
    for (const auto& [name, path] : { std::pair { "HOME", home }, std::pair { "XDG_CONFIG_HOME", home / ".config" },
                                      std::pair { "XDG_DATA_HOME", home / ".local/share" },
                                      std::pair { "XDG_CACHE_HOME", home / ".cache" },
                                      std::pair { "XDG_STATE_HOME", home / ".local/state" } })
    {
        fs::create_directories (path);
        ::setenv (name, path.c_str(), 1);
    }
    return home;
}
} // namespace quillmoor::testing
