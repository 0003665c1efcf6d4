/*
 * Checks CryptoDigest's MD5, SHA-1 and HMAC-SHA1 against known test vectors, compared as lowercase
 * hex. It also checks that Base64 round-trips and that decoding refuses anything that is not
 * exactly an encoding. Every digest goes through CryptoDigest::lowercaseHex, so a fault in that
 * helper fails every digest case.
 */
#include "Base64.h"
#include "CryptoDigest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

std::string hex(std::span<const uint8_t> bytes)
{
    return CryptoDigest::lowercaseHex(bytes);
}

std::vector<uint8_t> repeated(uint8_t byte, size_t count)
{
    return std::vector<uint8_t>(count, byte);
}

// Turns each pair of hex digits into a byte and ignores a trailing odd digit. A pair that does not
// start with a hex digit makes std::stoi throw.
std::vector<uint8_t> fromHex(std::string_view text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

TEST(CryptoDigest, KnownMD5AndSHA1Vectors)
{
    struct Case {
        std::string input, md5, sha1;
    };
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
          "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
          "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(CryptoDigest::md5(c.input)), c.md5) << c.input;
        EXPECT_EQ(hex(CryptoDigest::sha1(c.input)), c.sha1) << c.input;
    }
}

// RFC 2202, section 3: all seven HMAC-SHA1 test cases.
TEST(CryptoDigest, HMACSHA1MatchesRFC2202)
{
    struct Case {
        std::vector<uint8_t> key, data;
        std::string digest;
    };
    // The text's bytes without a terminating NUL, so the data lengths match the vectors.
    auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const Case cases[] = {
        { repeated(0x0b, 20), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00" },
        { bytes("Jefe"), bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
        { repeated(0xaa, 20), repeated(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
        { fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
          "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
        { repeated(0x0c, 20), bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
        { repeated(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
          "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
        { repeated(0xaa, 80), bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
          "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(CryptoDigest::hmacSHA1(c.key, c.data)), c.digest);
}

TEST(CryptoDigest, HMACWithAnEmptyKeyEqualsTheZeroBlockKey)
{
    // HMAC pads the key with zero bytes to the block, so the empty key and one zero byte agree.
    const uint8_t zero[1] = { 0 };
    // Compares the string overload with the byte-span overload, so both must treat text as its
    // plain bytes.
    EXPECT_EQ(CryptoDigest::hmacSHA1("", "text"),
              CryptoDigest::hmacSHA1(std::span<const uint8_t>(zero, 1),
                                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("text"), 4)));
    EXPECT_EQ(hex(CryptoDigest::hmacSHA1("", "")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(Base64, EncodesTheRFC4648VectorsAndDecodesThemBack)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
        { std::string("\xff\xfe\x00\x3f", 4), "//4APw==" },
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64::encode(plain), encoded);
        auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    std::vector<uint8_t> all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = uint8_t(i);
    // Encodes all 256 byte values once and expects decoding to return the same bytes in the same
    // order.
    EXPECT_EQ(Base64::decode(*Base64::encode(all)), all);
}

TEST(Base64, RefusesWhatIsNotExactlyAnEncoding)
{
    // Each must be refused. The cases are wrong lengths, misplaced or surplus padding, data after
    // padding, whitespace, the URL-safe letters '-' and '_', and non-zero leftover bits as in
    // "Zh==" and "Zm9=". The last case has an embedded NUL.
    const std::string_view cases[] = { "Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v",
                                  "Zm=v", "Zh==", "Zm9=", std::string_view("Zm\0v", 4) };
    for (std::string_view bad : cases)
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}

} // namespace
