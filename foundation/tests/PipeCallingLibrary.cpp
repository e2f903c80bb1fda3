// A shared library that makes a pipe as a plug-in's code does: its call names the C
// library's versioned `pipe` and is resolved when the library is loaded.
#include <unistd.h>

extern "C" __attribute__ ((visibility ("default"))) int qmMakePipe (int descriptors[2])
{
    return ::pipe (descriptors);
}
