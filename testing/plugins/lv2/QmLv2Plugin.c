/* A minimal LV2 plug-in (stereo in, stereo out) that misbehaves when it is created, for
   the tests of LV2 hosting and scanning. One source, built once per behaviour:
     QM_LV2_CRASH          instantiate writes through a null pointer
     QM_LV2_HANG           instantiate waits for a signal that never comes
     QM_LV2_NO_DESCRIPTOR  the library exports no lv2_descriptor at all
     QM_LV2_SLOW           instantiate takes its time: QM_LV2_SLOW_MS milliseconds
                           (3000 when unset), then makes an instance that passes nothing;
                           with QM_LV2_SLOW_MARKER set, it first creates that file, so a
                           test knows when the wait has begun
   The bundle's Turtle files describe it, so a host can list it without running it. */
#include <lv2/core/lv2.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#ifndef QM_LV2_URI
#error "QM_LV2_URI names the plug-in"
#endif

#if ! defined (QM_LV2_NO_DESCRIPTOR)

static int* volatile nowhere = NULL;

__attribute__ ((noinline, visibility ("default"))) void quillmoorLv2WriteThroughNull (void)
{
    *nowhere = 42;
}

static LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                               const LV2_Feature* const* features)
{
    (void) descriptor; (void) rate; (void) bundlePath; (void) features;

#if defined (QM_LV2_CRASH)
    quillmoorLv2WriteThroughNull();
#elif defined (QM_LV2_HANG)
    for (;;)
        pause();
#elif defined (QM_LV2_SLOW)
    const char* marker = getenv ("QM_LV2_SLOW_MARKER");
    if (marker != NULL)
    {
        FILE* file = fopen (marker, "w");
        if (file != NULL)
            fclose (file);
    }

    const char* text = getenv ("QM_LV2_SLOW_MS");
    long milliseconds = text != NULL ? strtol (text, NULL, 10) : 3000;
    if (milliseconds < 0 || milliseconds > 600000)
        milliseconds = 3000;
    struct timespec wait = { milliseconds / 1000, (milliseconds % 1000) * 1000000L };
    while (nanosleep (&wait, &wait) != 0 && errno == EINTR)
        ;
#endif

    return calloc (1, 1);
}

static void connectPort (LV2_Handle instance, uint32_t port, void* data) { (void) instance; (void) port; (void) data; }
static void activate (LV2_Handle instance) { (void) instance; }
static void run (LV2_Handle instance, uint32_t samples) { (void) instance; (void) samples; }
static void deactivate (LV2_Handle instance) { (void) instance; }
static void cleanup (LV2_Handle instance) { free (instance); }
static const void* extensionData (const char* uri) { (void) uri; return NULL; }

static const LV2_Descriptor descriptor = { QM_LV2_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}

#else

__attribute__ ((visibility ("default"))) int quillmoorLv2WithoutDescriptor (void)
{
    return 0;
}

#endif
