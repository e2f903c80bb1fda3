// qm_bridge_driver: the bridge driver on its own (see BridgeDriver.cpp).
#include "app/tests/BridgeDriver.h"

int main (int argc, char** argv)
{
    return quillmoor::testing::runBridgeDriver (argc, argv);
}
