/*
 * Shows a file in the desktop's file manager, first by a D-Bus request that can select the item,
 * otherwise by opening a folder. Both steps are passed in as functions, so they can be replaced.
 */
#include "services/FileManagerReveal.h"

#include "foundation/ExternalUrl.h"

#include <gio/gio.h>

namespace quillmoor::services
{
FileManagerReveal::FileManagerReveal() : FileManagerReveal (showItemsOverDBus, desktop::launchDesktopOpener)
{
}

FileManagerReveal::FileManagerReveal (ShowItems s, OpenFolder o) : showItems (std::move (s)), openFolder (std::move (o))
{
}

void FileManagerReveal::reveal (const juce::File& file) const
{
    if (file == juce::File())
        return;

    if (showItems (fileUri (file)))
        return;

    // The fallback cannot select an item, so a file is shown through its parent folder.
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    openFolder (folder.getFullPathName());
}

juce::String FileManagerReveal::fileUri (const juce::File& file)
{
    static constexpr const char* hex = "0123456789ABCDEF";
    const auto path = file.getFullPathName().toStdString();

    std::string uri = "file://";
    for (const auto c : path)
    {
        // Works on UTF-8 bytes: a space becomes %20 and é becomes %C3%A9. The unsigned cast keeps
        // bytes above 127 valid for isalnum and as an index into hex.
        const auto byte = static_cast<unsigned char> (c);
        if (std::isalnum (byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~')
        {
            uri += c;
            continue;
        }

        uri += '%';
        uri += hex[byte >> 4];
        uri += hex[byte & 15];
    }

    return juce::String::fromUTF8 (uri.c_str());
}

bool FileManagerReveal::showItemsOverDBus (const juce::String& uri)
{
    GError* error = nullptr;
    auto* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
    {
        g_clear_error (&error);
        return false;
    }

    // The null entry ends the array, as the ^as format requires.
    const gchar* uris[] = { uri.toRawUTF8(), nullptr };
    // Blocks for up to 2000 ms. Without auto-start, the call fails when no file manager owns the
    // name, and reveal then opens the folder.
    auto* answer = g_dbus_connection_call_sync (bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems", g_variant_new ("(^ass)", uris, ""),
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    const bool shown = answer != nullptr;
    if (answer != nullptr)
        g_variant_unref (answer);

    g_clear_error (&error);
    g_object_unref (bus);
    return shown;
}
} // namespace quillmoor::services
