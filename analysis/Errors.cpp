#include "analysis/Errors.h"

namespace arvane
{
const char* error_message (ErrorCode code)
{
    switch (code)
    {
        case ErrorCode::Ok:               return "OK";
        case ErrorCode::FileNotFound:     return "File not found";
        case ErrorCode::InvalidFormat:    return "Invalid format";
        case ErrorCode::DecodeFailed:     return "Decode failed";
        case ErrorCode::InvalidParameter: return "Invalid parameter";
        case ErrorCode::OutOfMemory:      return "Out of memory";
        case ErrorCode::NotImplemented:   return "Not implemented";
    }
    return "Unknown error";
}

ArvaneException::ArvaneException (ErrorCode error_code)
    : std::runtime_error (error_message (error_code)), code (error_code)
{
}

ArvaneException::ArvaneException (ErrorCode error_code, const std::string& message)
    : std::runtime_error (message), code (error_code)
{
}

void throw_invalid_parameter()
{
    throw ArvaneException (ErrorCode::InvalidParameter);
}
} // namespace arvane
