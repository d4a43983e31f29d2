// The platform's old-style name matching with an arbitrary pattern and name;
// a match must not depend on the case of letters.
#include "kernel_internal.h"

#include <cctype>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    const char *pch = (const char *)pb;
    const void *pvZero = std::memchr(pb, 0, cb);
    size_t cchPattern = pvZero ? (size_t)((const uint8_t *)pvZero - pb) : cb;
    std::string pattern(pch, cchPattern);
    std::string name =
        cchPattern < cb ? std::string(pch + cchPattern + 1, cb - cchPattern - 1) : std::string();
    bool f = plat::kernel::MatchOldName(pattern, name);
    std::string upper = name;
    for (char &c : upper)
        c = (char)std::toupper((unsigned char)c);
    if (f != plat::kernel::MatchOldName(pattern, upper))
        __builtin_trap();
    return 0;
}
