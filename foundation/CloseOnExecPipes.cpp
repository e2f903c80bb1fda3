// Every pipe made in a program of ours is close-on-exec, the pipes of the libraries and
// plug-ins it loads included.
//
// A program started by any thread of the process inherits every descriptor that is not
// close-on-exec, and WebKit's process launcher lets its web processes inherit all of them.
// A plug-in's own copy of the framework reads a helper's output through a pipe() until end
// of file: when a web process started in those milliseconds holds the pipe's write end, the
// end never comes and the plug-in (with our message thread inside its editor) waits for as
// long as the web process lives.
//
// The programs link this file and export `pipe`, so the plug-ins' and libraries' calls
// resolve here before the C library. A child still gets what is dup2'ed onto its standard
// descriptors (dup2 clears the flag on the copy): that is how a child's output is handed
// over, and nothing the programs load passes a raw pipe descriptor to a program it starts.
#include <fcntl.h>
#include <unistd.h>

extern "C" int pipe (int descriptors[2]) noexcept
{
    return ::pipe2 (descriptors, O_CLOEXEC);
}
