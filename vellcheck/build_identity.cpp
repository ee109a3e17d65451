/*
 * Two independent, stateless steps over a file's bytes, both answering a failure with an empty
 * string instead of an error.
 */
#include "vellcheck/build_identity.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstring>

namespace Vell {

std::string FileVersion(const ImageFile& file) {
    // VS_VERSIONINFO: its length, the length of its value, its type and the
    // key L"VS_VERSION_INFO" (16 characters with the NUL), then the fixed
    // file information on the next 4-byte boundary.
    constexpr std::uint64_t kFixedAt = (6 + 2 * 16 + 3) & ~3u;
    VS_FIXEDFILEINFO fixed;
    // The sum 41 rounds down to 40, and the fixed information takes 52 bytes, so data under 92
    // bytes ends here, as does the size 0 of a file without a version resource.
    if (file.versionSize < kFixedAt + sizeof fixed) return {};
    std::uint16_t valueLength;
    std::memcpy(&valueLength, file.bytes.data() + file.versionAt + 2, sizeof valueLength);
    std::memcpy(&fixed, file.bytes.data() + file.versionAt + kFixedAt, sizeof fixed);
    if (valueLength < sizeof fixed || fixed.dwSignature != 0xFEEF04BD) return {};
    char text[64];
    // Each 32-bit half carries two numbers, high word first: 0x00019592 prints as 1.38290.
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", HIWORD(fixed.dwFileVersionMS),
                  LOWORD(fixed.dwFileVersionMS), HIWORD(fixed.dwFileVersionLS),
                  LOWORD(fixed.dwFileVersionLS));
    return text;
}

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return {};
    std::uint8_t digest[32];
    // The length is passed as 32 bits; ReadImageFile refuses files of 2 GiB or more, so its sizes
    // fit.
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                       static_cast<ULONG>(bytes.size()), digest, sizeof digest);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status != 0) return {};
    std::string hex;
    char pair[3];
    for (std::uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

} // namespace Vell
