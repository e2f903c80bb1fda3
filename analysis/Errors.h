#pragma once

#include <stdexcept>
#include <string>

namespace arvane
{
/** Error codes carried by every exception the analysis library throws. */
enum class ErrorCode : int
{
    Ok = 0,
    FileNotFound = 1,
    InvalidFormat = 2,
    DecodeFailed = 3,
    InvalidParameter = 4,
    OutOfMemory = 5,
    NotImplemented = 6,
};

/** The fixed message of a code ("Unknown error" for values outside the table). */
const char* error_message (ErrorCode code);

/** The library's one exception type: a standard runtime error with a code beside it. */
class ArvaneException : public std::runtime_error
{
public:
    explicit ArvaneException (ErrorCode error_code);
    ArvaneException (ErrorCode error_code, const std::string& message);

    ErrorCode code;
};

/** Throws code 4 "Invalid parameter"; used by every argument check of the library. */
[[noreturn]] void throw_invalid_parameter();
} // namespace arvane
