#pragma once

namespace quillmoor::testing
{
/** The bridge driver's whole run: a headless main window answering one request per line
    of standard input (or of the file after "--input"); see BridgeDriver.cpp. `argv[0]` is
    the program's name. Returns the exit code. */
int runBridgeDriver (int argc, char** argv);
} // namespace quillmoor::testing
