#include "app/webview/GtkRuntime.h"

#include "app/webview/GlibPump.h"
#include "app/webview/RenderingPath.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quillmoor::webview::gtkruntime
{
namespace
{
/** Holds the pump until the framework shuts down (deleted with the other
    DeletedAtShutdown objects, while the message manager still exists). */
struct PumpHolder final : private juce::DeletedAtShutdown
{
    PumpHolder() : pump (g_main_context_default()) {}
    ~PumpHolder() override { instance() = nullptr; }

    static PumpHolder*& instance()
    {
        static PumpHolder* holder = nullptr;
        return holder;
    }

    GlibPump pump;
};

enum class State { notTried, running, unavailable };

State& state()
{
    static State s = State::notTried;
    return s;
}

/** Whether the desktop's settings daemon chose a window scale (X settings). */
bool desktopChoseScale()
{
    GValue value = G_VALUE_INIT;
    g_value_init (&value, G_TYPE_INT);
    const bool chosen = gdk_screen_get_setting (gdk_screen_get_default(), "gdk-window-scaling-factor", &value) && g_value_get_int (&value) > 0;
    g_value_unset (&value);
    return chosen;
}

/** The scale the program's windows take on `display`. The framework reads the desktop's
    choice, and reads GNOME's "automatic" as 1; with nothing chosen by a settings daemon or
    the user (GDK_SCALE), the screen's density decides, a whole number as a desktop's own
    choice would be: 192 dpi is twice 96. The framework's windows are scaled to match. */
double followScreenDensity (const juce::Displays::Display& display)
{
    if (display.scale != 1.0 || juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}).isNotEmpty() || desktopChoseScale())
        return display.scale;

    const auto density = std::max (1.0, std::round (display.dpi / 96.0));
    if (density > 1.0)
        juce::Desktop::getInstance().setGlobalScaleFactor (static_cast<float> (density));

    return density;
}

bool hasXDisplay()
{
    // Asking for the displays makes the framework connect to X now, before GTK does.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

bool start()
{
    auto& current = state();

    if (current != State::notTried)
        return current == State::running;

    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        jassertfalse; // GTK belongs to the message thread
        return false;
    }

    current = State::unavailable;

    if (! hasXDisplay())
    {
        std::cout << "[Quillmoor][webview] no X display; the web view is unavailable" << std::endl;
        return false;
    }

    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (nullptr, nullptr))
    {
        std::cout << "[Quillmoor][webview] GTK could not open the display; the web view is unavailable" << std::endl;
        return false;
    }

    // GTK's own surfaces (the colour chooser, a <select>'s list, file dialogs) take the
    // page's dark look; set before the first window so none is drawn light first.
    g_object_set (gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // GDK ends the process on any X error it did not expect. The plug's X window lives
    // inside the framework's windows and can be destroyed under GDK (a window taken off
    // the desktop destroys its children before GDK hears of it); a web view must not take
    // the whole program down for that. One trap that is never popped makes every
    // otherwise unexpected error on GDK's connection harmless; GTK's own nested traps
    // still see their errors first.
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    PumpHolder::instance() = new PumpHolder();
    current = State::running;

    if (renderingpath::drawsWithoutGl())
        std::cout << "[Quillmoor][webview] no GPU device; pages are drawn without GL compositing" << std::endl;

    // Before the first GTK window, which takes the scale it is made with.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const auto scale = followScreenDensity (*display);
        applyDisplayScale (scale);
        std::cout << "[Quillmoor][webview] windows scaled " << scale << " on a display of " << juce::roundToInt (display->dpi) << " dpi"
                  << std::endl;
    }

    return true;
}

ScaleShare shareDisplayScale (double displayScale)
{
    if (! std::isfinite (displayScale) || displayScale <= 0.0)
        return {};

    const auto whole = std::max (1, static_cast<int> (std::floor (displayScale + 1.0e-6)));
    return { whole, displayScale / whole };
}

double applyDisplayScale (double displayScale)
{
    if (state() != State::running || juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}).isNotEmpty())
        return 1.0;

    const auto share = shareDisplayScale (displayScale);
    auto* display = gdk_display_get_default();

    if (GDK_IS_X11_DISPLAY (display))
        gdk_x11_display_set_window_scale (display, share.windowScale);

    return share.zoom;
}

bool isRunning()
{
    return state() == State::running && PumpHolder::instance() != nullptr;
}

void pump()
{
    if (auto* holder = PumpHolder::instance())
        holder->pump.flush();
}

void flushPresentation()
{
    if (! isRunning())
        return;

    pump();
    gdk_display_sync (gdk_display_get_default());
}
} // namespace quillmoor::webview::gtkruntime
