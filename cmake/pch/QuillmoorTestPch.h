// Precompiled header shared by every test executable: what the tests include between
// them, so that no test source parses GoogleTest or the JUCE modules itself. It holds the
// production header first, so that tests see the same JUCE configuration.
#pragma once

#include "QuillmoorPch.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
