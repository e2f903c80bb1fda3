/*
 * Shows a GTK file dialog and turns its first response into one call of the completion. open()
 * builds a GtkChooserDialog, whose constructor configures the widget, ties it to the caller's X
 * window and presents it, then returns without waiting. The answer comes later through the
 * "response" signal, dispatched by the GLib pump. The returned object owns the dialog, so the
 * caller has to keep it until the answer arrives.
 */
#include "app/webview/NativeFileChooser.h"

#include "app/webview/GtkRuntime.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace quillmoor::webview
{
namespace
{
GtkFileChooserAction actionFor (NativeFileChooser::Mode mode)
{
    switch (mode)
    {
        case NativeFileChooser::Mode::openFolder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case NativeFileChooser::Mode::saveFile: return GTK_FILE_CHOOSER_ACTION_SAVE;
        case NativeFileChooser::Mode::openFile:
        case NativeFileChooser::Mode::openFiles: break;
    }
    // openFile and openFiles share this action; only the select-multiple flag set in the
    // constructor tells them apart.
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* acceptLabel (NativeFileChooser::Mode mode)
{
    switch (mode)
    {
        case NativeFileChooser::Mode::openFolder: return "_Select";
        case NativeFileChooser::Mode::saveFile: return "_Save";
        case NativeFileChooser::Mode::openFile:
        case NativeFileChooser::Mode::openFiles: break;
    }
    return "_Open";
}

class GtkChooserDialog final : public NativeFileChooser
{
public:
    GtkChooserDialog (const Request& request, Completion completionToUse) : completion (std::move (completionToUse))
    {
        dialog = gtk_file_chooser_dialog_new (request.title.toRawUTF8(), nullptr, actionFor (request.mode), "_Cancel", GTK_RESPONSE_CANCEL,
                                              acceptLabel (request.mode), GTK_RESPONSE_ACCEPT, nullptr);
        // A reference of our own keeps the pointer valid through gtk_widget_destroy() until the
        // destructor's final unref.
        g_object_ref_sink (dialog);

        auto* chooser = GTK_FILE_CHOOSER (dialog);
        // Limits the choice to local files, as onResponse() reads the result as file names, not
        // URIs.
        gtk_file_chooser_set_local_only (chooser, TRUE);
        gtk_file_chooser_set_select_multiple (chooser, request.mode == Mode::openFiles);
        gtk_file_chooser_set_do_overwrite_confirmation (chooser, request.mode == Mode::saveFile);
        gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal (GTK_WINDOW (dialog), TRUE);
        gtk_window_set_position (GTK_WINDOW (dialog), GTK_WIN_POS_CENTER_ON_PARENT);

        // The proposed file need not exist yet, so folder and name are set separately:
        // /music/take.wav opens /music with "take.wav" typed in.
        if (request.mode == Mode::saveFile)
        {
            gtk_file_chooser_set_current_folder (chooser, request.start.getParentDirectory().getFullPathName().toRawUTF8());
            gtk_file_chooser_set_current_name (chooser, request.start.getFileName().toRawUTF8());
        }
        else if (request.start.isDirectory())
        {
            gtk_file_chooser_set_current_folder (chooser, request.start.getFullPathName().toRawUTF8());
        }

        addFilter (request.patterns);

        g_signal_connect (dialog, "response", G_CALLBACK (onResponse), this);
        // Realizing creates the GdkWindow without showing it. makeModalTo() needs that window and
        // would return early without it, and the parent must be set before the window manager
        // first sees the dialog.
        gtk_widget_realize (dialog);
        makeModalTo (request.parentWindow);
        gtk_window_present (GTK_WINDOW (dialog));
        gtkruntime::pump();
    }

    ~GtkChooserDialog() override
    {
        // Disconnected before the destroy, so no response can reach this object while it is being
        // torn down.
        g_signal_handlers_disconnect_by_data (dialog, this);
        gtk_widget_destroy (dialog);
        g_object_unref (dialog);
        if (parent != nullptr)
            g_object_unref (parent);
    }

private:
    void addFilter (const juce::String& patterns)
    {
        juce::StringArray list;
        list.addTokens (patterns, ";,", "");
        list.trim();
        list.removeEmptyStrings();
        // With no usable pattern no filter is added, not even "All files", and the dialog lists
        // everything.
        if (list.isEmpty())
            return;

        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name (filter, list.joinIntoString (", ").toRawUTF8());
        for (const auto& pattern : list)
        {
            // Patterns match whatever case the file's name is in.
            juce::String caseless;
            // Each letter becomes a two-case set while other characters stay as they are: "*.wav"
            // turns into "*.[wW][aA][vV]".
            for (const auto c : pattern)
                caseless << (juce::CharacterFunctions::isLetter (c)
                                 ? "[" + juce::String::charToString (juce::CharacterFunctions::toLowerCase (c))
                                       + juce::String::charToString (juce::CharacterFunctions::toUpperCase (c)) + "]"
                                 : juce::String::charToString (c));
            gtk_file_filter_add_pattern (filter, caseless.toRawUTF8());
        }
        // The chooser takes over the filter's floating reference, so neither filter is unreffed
        // here.
        gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (dialog), filter);

        auto* all = gtk_file_filter_new();
        gtk_file_filter_set_name (all, "All files");
        gtk_file_filter_add_pattern (all, "*");
        gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (dialog), all);
    }

    /** The dialog belongs to the framework's window: transient for it, so the window
        manager keeps it above and centres it there. */
    void makeModalTo (unsigned long parentWindow)
    {
        auto* display = gdk_display_get_default();
        auto* own = gtk_widget_get_window (dialog);
        // Returning here leaves the dialog usable, just without a parent.
        if (parentWindow == 0 || own == nullptr || ! GDK_IS_X11_DISPLAY (display))
            return;

        // The wrapper's reference belongs to this object and is released in the destructor; the
        // result is null if the X window is already gone.
        parent = gdk_x11_window_foreign_new_for_display (display, static_cast<Window> (parentWindow));
        if (parent != nullptr)
            gdk_window_set_transient_for (own, parent);
    }

    // Any response but accept, such as Cancel or closing the window, leaves the array empty, which
    // the completion receives as a cancel.
    static void onResponse (GtkDialog*, gint response, gpointer self)
    {
        auto& chooser = *static_cast<GtkChooserDialog*> (self);
        juce::Array<juce::File> chosen;

        if (response == GTK_RESPONSE_ACCEPT)
        {
            // The caller owns both the list and its strings, so each name is freed in the loop and
            // the list after it.
            GSList* names = gtk_file_chooser_get_filenames (GTK_FILE_CHOOSER (chooser.dialog));
            for (auto* item = names; item != nullptr; item = item->next)
            {
                chosen.add (juce::File (juce::String::fromUTF8 (static_cast<const char*> (item->data))));
                g_free (item->data);
            }
            g_slist_free (names);
        }

        // Hidden before the completion runs, because afterwards the chooser may no longer exist;
        // nothing may touch it past that call.
        gtk_widget_hide (chooser.dialog);

        // Answered once; the owner may destroy the chooser from inside its completion.
        if (auto done = std::exchange (chooser.completion, nullptr))
            done (chosen);
    }

    // Emptied by the first response, so a later one finds nothing to call.
    Completion completion;
    GtkWidget* dialog = nullptr;
    GdkWindow* parent = nullptr;
};
} // namespace

// When GTK is not running the completion is dropped uncalled, so callers must check for null.
std::unique_ptr<NativeFileChooser> NativeFileChooser::open (const Request& request, Completion completion)
{
    if (! gtkruntime::isRunning())
        return nullptr;

    return std::make_unique<GtkChooserDialog> (request, std::move (completion));
}
} // namespace quillmoor::webview
