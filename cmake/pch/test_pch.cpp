// Compiles the test precompiled header once; every test target reuses it.
