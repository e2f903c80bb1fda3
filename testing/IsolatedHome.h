#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <stdlib.h>

namespace quillmoor::testing
{
/** A fresh HOME with its own XDG folders (data, settings, state, cache, a private runtime
    folder) and TMPDIR, under $QUILLMOOR_TEST_ROOT or test-homes in the working folder, set in
    this process's environment: a test or benchmark process, and every program it starts, is
    a user of its own that never reads or writes the real home, never shares /tmp and never
    hands over to another running instance. Answers the home. */
inline std::filesystem::path makeIsolatedHome()
{
    namespace fs = std::filesystem;

    fs::path root;
    if (const char* configured = std::getenv ("QUILLMOOR_TEST_ROOT"); configured != nullptr && *configured != 0)
        root = configured;
    else
        root = fs::current_path() / "test-homes";

    fs::create_directories (root);
    std::string pattern = (root / "home-XXXXXX").string();
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }

    const fs::path home = pattern;
    const std::pair<const char*, fs::path> variables[] = {
        { "HOME", home },
        { "XDG_DATA_HOME", home / ".local/share" },
        { "XDG_CONFIG_HOME", home / ".config" },
        { "XDG_STATE_HOME", home / ".local/state" },
        { "XDG_CACHE_HOME", home / ".cache" },
        // Programs the tests start (sox, Python) put their own temporary files here too,
        // never in the shared /tmp.
        { "TMPDIR", home / "tmp" },
        // The running instance's lock and hand-over socket: each test process is a user
        // of its own, so programs started by different test processes never hand over.
        { "XDG_RUNTIME_DIR", home / "run" },
    };

    for (const auto& [name, path] : variables)
    {
        fs::create_directories (path);
        ::setenv (name, path.c_str(), 1);
    }

    fs::permissions (home / "run", fs::perms::owner_all, fs::perm_options::replace);

    return home;
}
} // namespace quillmoor::testing
