// MatchFileName and MatchMemberName with an arbitrary name and pattern
// (split at the first zero byte; the pattern is cut to the 32 characters a
// worker hands on).
#include "search.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    const char *pch = (const char *)pb;
    const void *pvZero = std::memchr(pb, 0, cb);
    size_t cchName = pvZero ? (size_t)((const uint8_t *)pvZero - pb) : cb;
    std::string name(pch, cchName);
    std::string pattern =
        cchName < cb ? std::string(pch + cchName + 1, cb - cchName - 1) : std::string("*.*");
    pattern = pattern.substr(0, std::min<size_t>(std::strlen(pattern.c_str()), CCHMAXPATTERN - 1));
    USHORT us = MatchFileName(name.c_str(), pattern.c_str());
    if (us > 1)
        __builtin_trap();
    // And as file names compare, the name read in each of its code pages.
    for (ULONG lcp : {LCP_DEFAULT, LCP_CP866, LCP_CP932})
        if (MatchMemberName(name.data(), name.size(), lcp, nullptr, 0, pattern.c_str()) > 1)
            __builtin_trap();
    return 0;
}
