// Code-page translation: the PC character sets of DOS file names into UTF-8.
#include "wincore.h"

#include <cstring>

#include <iconv.h>

namespace plat::core {

// Code page 437, bytes 0x80 to 0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

} // namespace plat::core

namespace {

// One conversion into UTF-8 from each offered code page, opened on first
// use by each thread that translates: a descriptor keeps its state
// between calls, so threads cannot share one.
class Converters {
  public:
    ~Converters() {
        for (iconv_t cd : acd_)
            if (cd != (iconv_t)-1)
                iconv_close(cd);
    }
    iconv_t For(ULONG cp) {
        static const struct {
            ULONG cp;
            const char *pszName;
        } aPages[] = {{CP_437, "CP437"}, {CP_866, "CP866"}, {CP_932, "CP932"}};
        for (size_t i = 0; i < kcPages; i++) {
            if (aPages[i].cp != cp)
                continue;
            if (acd_[i] == (iconv_t)-1)
                acd_[i] = iconv_open("UTF-8", aPages[i].pszName);
            return acd_[i];
        }
        return (iconv_t)-1;
    }

  private:
    static constexpr size_t kcPages = 3;
    iconv_t acd_[kcPages] = {(iconv_t)-1, (iconv_t)-1, (iconv_t)-1};
};

thread_local Converters tConverters;

} // namespace

BOOL WinCpTranslateString(HAB, ULONG cpSrc, PCSZ pszSrc, ULONG cpDst, ULONG cchDestMax, PSZ pchDest) {
    if (!pszSrc || !pchDest || cchDestMax == 0)
        return FALSE;
    pchDest[0] = 0;
    iconv_t cd = cpDst == CP_UTF8 ? tConverters.For(cpSrc) : (iconv_t)-1;
    if (cd == (iconv_t)-1)
        return FALSE;
    // Back to the initial state, whatever an earlier failure left.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *pchIn = const_cast<char *>(pszSrc);
    size_t cbIn = std::strlen(pszSrc);
    char *pchOut = pchDest;
    size_t cbOut = cchDestMax - 1;
    // iconv stops before a character that does not fit, and at one that is
    // not text of the code page.
    size_t r = iconv(cd, &pchIn, &cbIn, &pchOut, &cbOut);
    *pchOut = 0;
    return r != (size_t)-1 && cbIn == 0;
}
