#pragma once

// The entry points a VST3 host looks up in a Linux module, as plain C symbols.
#define QM_TEST_PLUGIN_EXPORT extern "C" __attribute__ ((visibility ("default")))

QM_TEST_PLUGIN_EXPORT bool ModuleEntry (void*) { return true; }
QM_TEST_PLUGIN_EXPORT bool ModuleExit() { return true; }
