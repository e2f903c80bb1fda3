/*
 * Pins the decoder to one accepted spelling for each run of bytes, first with a table of good and
 * refused texts, then by encoding random blocks and decoding them again.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

using namespace quillmoor;

TEST (Base64, DecodesCanonicalTextAndRefusesEverythingElse)
{
    struct Case
    {
        const char* text;
        // Empty when the text must be refused. The empty text is no refusal: it decodes to zero
        // bytes.
        std::optional<std::string> bytes;
    };

    // "YQ==" and "YR==" differ only in bits that the padding discards: Q is 16 (010000) and R is
    // 17 (010001), and just the top two bits belong to the byte.
    const Case cases[] = {
        { "", std::string() },
        { "YWJj", std::string ("abc") },
        { "YQ==", std::string ("a") },
        { "YWI=", std::string ("ab") },
        { "+/+/", std::string ("\xfb\xff\xbf") },
        { "YQ==YWJj", std::nullopt }, // padding in the middle
        { "3.gI1X", std::nullopt },   // the memory-block text form
        { "YWJ", std::nullopt },      // not a whole group
        { "YW Jj", std::nullopt },
        { "YWJj\n", std::nullopt },
        { "Y===", std::nullopt },
        { "=YWJ", std::nullopt },
        { "YR==", std::nullopt },     // non-zero bits under the padding
        { "YWJ-", std::nullopt },     // URL-safe alphabet is not standard
        { "YWJ\xc3\xa9", std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto decoded = base64::decode (juce::String::fromUTF8 (c.text));
        ASSERT_EQ (decoded.has_value(), c.bytes.has_value()) << c.text;
        if (decoded)
        {
            EXPECT_EQ (decoded->toString().toStdString(), *c.bytes) << c.text;
        }
    }
}

TEST (Base64, EncodingRoundTripsEveryLength)
{
    // A fixed seed gives the same blocks on each run.
    juce::Random random (7);
    // Lengths 0 to 39 cover all three remainders modulo 3, and so no padding, one sign and two.
    for (int length = 0; length < 40; ++length)
    {
        juce::MemoryBlock block (static_cast<size_t> (length));
        random.fillBitsRandomly (block.getData(), block.getSize());

        const auto text = base64::encode (block.getData(), block.getSize());
        // Compared with JUCE's own encoder, since a mistake shared by encode and decode would
        // survive the round trip.
        EXPECT_EQ (text, juce::Base64::toBase64 (block.getData(), block.getSize()));
        const auto back = base64::decode (text);
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (*back, block);
    }
}
