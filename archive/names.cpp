/* Member names as their archivers meant them: UTF-8, the encodings an
 * archive declares, and for names that declare none one PC character set
 * per archive, chosen by a vote over its names. */
#include "archive_internal.h"
#include "cursor.h"
#include "resultline.h"

#include <cstring>

/* Names longer than this cast no vote: a few hundred bytes tell enough. */
#define CCHMAXVOTED 512

static BOOL LooksCyrillic(const BYTE *pb, size_t cb);
static BOOL ReadsAsKanaOrKanji(const BYTE *pb, size_t cb);

/* Whether a name that is UTF-8 may still be one of the PC character sets:
 * short Cyrillic and Japanese names are UTF-8 by chance (ченува is
 * E7 A5 AD E3 A2 A0, two CJK characters). */
static BOOL MayBeUtf8ByChance(const CHAR *pch, size_t cch) {
    const BYTE *pb = (const BYTE *)pch;
    return cch <= CCHMAXVOTED && !std::memchr(pch, 0, cch) &&
           (LooksCyrillic(pb, cch) || ReadsAsKanaOrKanji(pb, cch));
}

BOOL NeedsNameChoice(const CHAR *pch, size_t cch) {
    return HasHighBytes(pch, cch) && (!IsUtf8Text(pch, cch) || MayBeUtf8ByChance(pch, cch));
}

/* A Cyrillic letter of CP866: А to п, р to я, Ё and ё. */
static BOOL IsCp866Letter(BYTE b) {
    return (b >= 0x80 && b <= 0xAF) || (b >= 0xE0 && b <= 0xF1);
}

static BOOL IsAsciiLetter(BYTE b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

/* A byte that no DOS file name holds, but that is the second byte of
 * many CP932 characters. */
static BOOL IsForbiddenInDosNames(BYTE b) {
    return b != 0 && std::strchr("\"*+,/:;<=>?[\\]|", b) != nullptr;
}

/* Whether a byte next to a letter beyond ASCII tells that the name is not
 * spelt that way: an ASCII letter (words are not spelt in two alphabets)
 * or a byte no DOS name holds. */
static BOOL IsBadNeighbour(BYTE b, BOOL fLetters) {
    return IsForbiddenInDosNames(b) || (fLetters && IsAsciiLetter(b));
}

/* Whether a byte above 0x7F at pb has a bad neighbour. */
static BOOL HasBadNeighbour(const BYTE *pb, size_t cb, BOOL fLetters) {
    for (size_t i = 0; i < cb; i++)
        if (pb[i] >= 0x80 && ((i > 0 && IsBadNeighbour(pb[i - 1], fLetters)) ||
                              (i + 1 < cb && IsBadNeighbour(pb[i + 1], fLetters))))
            return TRUE;
    return FALSE;
}

/* The CP866 test: every byte above 0x7F a Cyrillic letter, none of them
 * next to an ASCII letter or a byte no DOS name holds. */
static BOOL LooksCyrillic(const BYTE *pb, size_t cb) {
    for (size_t i = 0; i < cb; i++)
        if (pb[i] >= 0x80 && !IsCp866Letter(pb[i]))
            return FALSE;
    return !HasBadNeighbour(pb, cb, TRUE);
}

/* Hiragana, katakana (half-width too) and the kanji with their iteration marks. */
static BOOL IsKanaOrKanji(ULONG c) {
    return (c >= 0x3041 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3005 || c == 0x3006;
}

/* A letter among the characters of CP437 above 0x7F: the accented Latin
 * letters, ª, º, µ, ƒ and the Greek letters. */
static BOOL IsCp437Letter(ULONG c) {
    return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) ||
           c == 0x192 || (c >= 0x391 && c <= 0x3C9);
}

static BOOL DecodesToOnly(const BYTE *pb, size_t cb, ULONG cp, BOOL (*pfnKeep)(ULONG), BOOL fOneCase);

/* Whether CP932 reads the bytes as kana and kanji, and ASCII. */
static BOOL ReadsAsKanaOrKanji(const BYTE *pb, size_t cb) {
    return DecodesToOnly(pb, cb, CP_932, IsKanaOrKanji, FALSE);
}

/* Whether CP437 reads every byte above 0x7F as a letter, none of them next
 * to a byte no DOS name holds: how Western names read. */
static BOOL ReadsAsWesternLetters(const BYTE *pb, size_t cb);

/* Letters of CP437 in small and in capital form. */
static BOOL IsSmallLetter(ULONG c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || c == 0xAA || c == 0xBA ||
           c == 0xB5 || c == 0x192 || (c >= 0x3B1 && c <= 0x3C9);
}

static BOOL IsCapitalLetter(ULONG c) {
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9);
}

/* Whether the cb bytes at pb are text of code page cp whose every
 * character beyond ASCII passes pfnKeep; with fOneCase, also without a
 * small letter followed by a capital where either is beyond ASCII (MüLLER
 * is not how a word is spelt, but how CP437 reads katakana: âXâïâP). */
static BOOL DecodesToOnly(const BYTE *pb, size_t cb, ULONG cp, BOOL (*pfnKeep)(ULONG), BOOL fOneCase) {
    CHAR szName[CCHMAXVOTED + 1];
    CHAR achUtf8[CCHMAXVOTED * 3 + 1];
    std::memcpy(szName, pb, cb);
    szName[cb] = 0;
    if (!WinCpTranslateString(NULLHANDLE, cp, szName, CP_UTF8, sizeof achUtf8, achUtf8))
        return FALSE;
    size_t cbUtf8 = std::strlen(achUtf8);
    ULONG ulBefore = 0;
    for (size_t ib = 0; ib < cbUtf8;) {
        ULONG ulCode = 0;
        size_t cbSeq = ReadUtf8Sequence((const BYTE *)achUtf8 + ib, cbUtf8 - ib, &ulCode);
        if (cbSeq == 0 || (ulCode >= 0x80 && !pfnKeep(ulCode)))
            return FALSE;
        if (fOneCase && (ulCode >= 0x80 || ulBefore >= 0x80) && IsSmallLetter(ulBefore) &&
            IsCapitalLetter(ulCode))
            return FALSE;
        ulBefore = ulCode;
        ib += cbSeq;
    }
    return TRUE;
}

static BOOL ReadsAsWesternLetters(const BYTE *pb, size_t cb) {
    return !HasBadNeighbour(pb, cb, FALSE) && DecodesToOnly(pb, cb, CP_437, IsCp437Letter, TRUE);
}

/* The CP932 test: kana and kanji only, and not CP437 letters only, which
 * Western names such as CAFÉ or ÉTÉ would also decode to. */
static BOOL LooksJapanese(const BYTE *pb, size_t cb) {
    return ReadsAsKanaOrKanji(pb, cb) && !ReadsAsWesternLetters(pb, cb);
}

VOID CountNameVote(NAMEVOTES *pvotes, const CHAR *pch, size_t cch) {
    const BYTE *pb = (const BYTE *)pch;
    if (cch > CCHMAXVOTED || std::memchr(pch, 0, cch) || !HasHighBytes(pch, cch) || IsUtf8Text(pch, cch))
        return;
    if (LooksCyrillic(pb, cch)) {
        pvotes->cCp866++;
        if (ReadsAsKanaOrKanji(pb, cch))
            pvotes->cCp866AlsoCp932++;
    } else if (LooksJapanese(pb, cch)) {
        pvotes->cCp932++;
    } else {
        pvotes->cCp437++;
    }
}

ULONG ChooseNameCodePage(const NAMEVOTES *pvotes, ULONG cpUser) {
    ULONG c866 = pvotes->cCp866;
    if (pvotes->cCp932 > 0 && pvotes->cCp932 >= c866 - pvotes->cCp866AlsoCp932)
        return pvotes->cCp932 == c866 && cpUser == CP_866 ? LCP_CP866 : LCP_CP932;
    if (c866 > pvotes->cCp437 || (c866 > 0 && c866 == pvotes->cCp437 && cpUser == CP_866)) {
        // Every Cyrillic reading was a Japanese one as well (hiragana
        // names): a Japanese user's archive is taken for Japanese.
        return cpUser == CP_932 && pvotes->cCp866AlsoCp932 == c866 ? LCP_CP932 : LCP_CP866;
    }
    return LCP_DEFAULT;
}

ULONG NameCodePage(const CHAR *pch, size_t cch, ULONG lcpArchive) {
    if (lcpArchive == LCP_DEFAULT || !HasHighBytes(pch, cch))
        return LCP_DEFAULT;
    // UTF-8 is read as the archive's choice only where that reads it as
    // its own letters: the archive's other names are not UTF-8.
    if (IsUtf8Text(pch, cch)) {
        const BYTE *pb = (const BYTE *)pch;
        BOOL fOwn = lcpArchive == LCP_CP866 ? LooksCyrillic(pb, cch) : ReadsAsKanaOrKanji(pb, cch);
        return cch <= CCHMAXVOTED && fOwn ? lcpArchive : LCP_DEFAULT;
    }
    // A name that is no CP932 text is read as the default would read it.
    if (lcpArchive == LCP_CP932 && !IsCp932Text(pch, cch))
        return LCP_DEFAULT;
    return lcpArchive;
}

/* A CP932 lead byte: the first of a two-byte character. */
static BOOL IsCp932Lead(BYTE b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

BOOL IsCp932Text(const CHAR *pch, size_t cch) {
    CHAR szName[CCHMAXVOTED + 1];
    CHAR achUtf8[CCHMAXVOTED * 3 + 1];
    if (cch > CCHMAXVOTED) {
        // Too long to translate here: only the pairing of the bytes counts.
        for (size_t i = 0; i < cch; i++)
            if (IsCp932Lead((BYTE)pch[i]) && ++i == cch)
                return FALSE;
        return TRUE;
    }
    std::memcpy(szName, pch, cch);
    szName[cch] = 0;
    return std::strlen(szName) == cch &&
           WinCpTranslateString(NULLHANDLE, CP_932, szName, CP_UTF8, sizeof achUtf8, achUtf8);
}

PCSZ FindLastBackslash(PCSZ pch, size_t cch, ULONG lcp) {
    if (lcp != LCP_CP932)
        return (PCSZ)memrchr(pch, '\\', cch);
    // The second byte of a two-byte character may be 0x5C: only a "\" of
    // its own separates.
    PCSZ pchLast = nullptr;
    for (size_t i = 0; i < cch; i++) {
        if (IsCp932Lead((BYTE)pch[i]))
            i++;
        else if (pch[i] == '\\')
            pchLast = pch + i;
    }
    return pchLast;
}

ULONG Crc32(const BYTE *pb, size_t cb) {
    ULONG ulCrc = 0xFFFFFFFFUL;
    for (size_t i = 0; i < cb; i++) {
        ulCrc ^= pb[i];
        for (int k = 0; k < 8; k++)
            ulCrc = (ulCrc >> 1) ^ (0xEDB88320UL & (0UL - (ulCrc & 1)));
    }
    return ulCrc ^ 0xFFFFFFFFUL;
}

/* Puts the code point as UTF-8 at pchOut + *pib when it fits before the
 * end of cbOut bytes with a terminator; FALSE when it does not. */
static BOOL PutUtf8(ULONG c, PCH pchOut, size_t cbOut, size_t *pib) {
    BYTE ab[4];
    size_t cb;
    if (c < 0x80) {
        ab[0] = (BYTE)c;
        cb = 1;
    } else if (c < 0x800) {
        ab[0] = (BYTE)(0xC0 | (c >> 6));
        ab[1] = (BYTE)(0x80 | (c & 0x3F));
        cb = 2;
    } else if (c < 0x10000) {
        ab[0] = (BYTE)(0xE0 | (c >> 12));
        ab[1] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
        ab[2] = (BYTE)(0x80 | (c & 0x3F));
        cb = 3;
    } else {
        ab[0] = (BYTE)(0xF0 | (c >> 18));
        ab[1] = (BYTE)(0x80 | ((c >> 12) & 0x3F));
        ab[2] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
        ab[3] = (BYTE)(0x80 | (c & 0x3F));
        cb = 4;
    }
    if (*pib + cb >= cbOut)
        return FALSE;
    std::memcpy(pchOut + *pib, ab, cb);
    *pib += cb;
    return TRUE;
}

size_t Utf16ToUtf8(const BYTE *pb, size_t cb, PCH pchOut, size_t cbOut) {
    size_t ibOut = 0;
    if (cbOut == 0)
        return 0;
    for (size_t ib = 0; ib + 1 < cb; ib += 2) {
        ULONG c = GetLittleUShort(pb + ib);
        if (c == 0)
            break;
        if (c >= 0xD800 && c <= 0xDBFF && ib + 3 < cb && GetLittleUShort(pb + ib + 2) >= 0xDC00 &&
            GetLittleUShort(pb + ib + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (GetLittleUShort(pb + ib + 2) - 0xDC00);
            ib += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half a pair stands for no character.
            c = 0xFFFD;
        }
        if (!PutUtf8(c, pchOut, cbOut, &ibOut))
            break;
    }
    pchOut[ibOut] = 0;
    return ibOut;
}
