# Writes AppResources.h/.cpp into OUTPUT_DIR: the bytes of INPUT as
# `quillmoor_resources::SYMBOL` with its size `quillmoor_resources::SYMBOLSize`.
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " body "${body}")

file(WRITE ${OUTPUT_DIR}/AppResources.h
"// Generated from ${INPUT}; do not edit.
#pragma once

namespace quillmoor_resources
{
extern const char* const ${SYMBOL};
extern const int ${SYMBOL}Size;
}
")

file(WRITE ${OUTPUT_DIR}/AppResources.cpp
"// Generated from ${INPUT}; do not edit.
#include \"appresources/AppResources.h\"

namespace quillmoor_resources
{
namespace
{
const unsigned char ${SYMBOL}Bytes[] = {
    ${body}
};
}

const char* const ${SYMBOL} = reinterpret_cast<const char*> (${SYMBOL}Bytes);
const int ${SYMBOL}Size = ${size};
}
")
