// Not part of the unity build: X11's macros (None, Bool, KeyPress...) would break the
// sources that follow it in a unit.
#include "app/QuillmoorProApplication.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace quillmoor
{
bool isDisplayAvailable()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return false;

    if (auto* display = ::XOpenDisplay (name))
    {
        ::XCloseDisplay (display);
        return true;
    }

    return false;
}
} // namespace quillmoor
