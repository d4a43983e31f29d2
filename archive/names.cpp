/* Member names as their archivers meant them: UTF-8, the encodings an
 * archive declares, and for names that declare none one PC character set
 * per archive, chosen by a vote over its names. */
#include "archive_internal.h"
#include "cursor.h"
#include "resultline.h"

#include <cstring>

/* Names longer than this cast no vote: a few hundred bytes tell enough. */
#define CCHMAXVOTED 512

/* How much one reading of a name speaks for its character set: not at all,
 * as a reading one may meet now and then, as words of the language are
 * spelt, and for kana, which nothing but Japanese text is made of. */
#define WEIGHT_NONE 0
#define WEIGHT_WEAK 1
#define WEIGHT_WORD 2
#define WEIGHT_KANA 3

/* The classes of the bytes of a single-byte character set in names. */
#define LC_OTHER 0    /* digits, punctuation, separators */
#define LC_CAPITAL 1  /* a capital letter */
#define LC_SMALL 2    /* a small letter that upper-casing turns into a capital */
#define LC_CASELESS 3 /* a small letter that has no capital in the set */
#define LC_BOX 4      /* box drawing and blocks */
#define LC_SYMBOL 5   /* any other character beyond ASCII */

typedef USHORT (*PFNBYTECLASS)(BYTE b);

static ULONG WeighCp437Name(const BYTE *pb, size_t cb);
static ULONG WeighCp866Name(const BYTE *pb, size_t cb);
static ULONG WeighCp932Name(const BYTE *pb, size_t cb);

/* Whether a name that is UTF-8 may still be one of the PC character sets:
 * short Cyrillic and Japanese names are UTF-8 by chance (ченува is
 * E7 A5 AD E3 A2 A0, two CJK characters). */
static BOOL MayBeUtf8ByChance(const CHAR *pch, size_t cch) {
    const BYTE *pb = (const BYTE *)pch;
    return cch <= CCHMAXVOTED && !std::memchr(pch, 0, cch) &&
           (WeighCp866Name(pb, cch) > WEIGHT_NONE || WeighCp932Name(pb, cch) > WEIGHT_NONE);
}

BOOL NeedsNameChoice(const CHAR *pch, size_t cch) {
    return HasHighBytes(pch, cch) && (!IsUtf8Text(pch, cch) || MayBeUtf8ByChance(pch, cch));
}

/* Whether a byte is a Latin letter of ASCII. */
static BOOL IsAsciiLetter(BYTE b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

/* The class of an ASCII byte: a capital, a small letter or neither. */
static USHORT AsciiClass(BYTE b) {
    return b >= 'A' && b <= 'Z' ? LC_CAPITAL : b >= 'a' && b <= 'z' ? LC_SMALL : LC_OTHER;
}

/* Whether a class is one of letters, which words are made of. */
static BOOL IsLetterClass(USHORT lc) {
    return lc == LC_CAPITAL || lc == LC_SMALL || lc == LC_CASELESS;
}

/* CP437: the capitals Ç Ä Å É Æ Ö Ü Ñ; the small letters whose capitals it
 * has (ü é ä å ç æ ö ñ), which a DOS name in capitals never holds; and those
 * it has no capital for (â à ê ë è ï î ì ô ò û ù ÿ á í ó ú ß), which stay
 * small in a name in capitals. */
static USHORT Cp437Class(BYTE b) {
    static const char achCapital[] = "\x80\x8E\x8F\x90\x92\x99\x9A\xA5";
    static const char achSmall[] = "\x81\x82\x84\x86\x87\x91\x94\xA4";
    if (b < 0x80)
        return AsciiClass(b);
    if (std::memchr(achCapital, b, sizeof achCapital - 1))
        return LC_CAPITAL;
    if (std::memchr(achSmall, b, sizeof achSmall - 1))
        return LC_SMALL;
    if (b == 0x83 || b == 0x85 || (b >= 0x88 && b <= 0x8D) || b == 0x93 || (b >= 0x95 && b <= 0x98) ||
        (b >= 0xA0 && b <= 0xA3) || b == 0xE1)
        return LC_CASELESS;
    return b >= 0xB0 && b <= 0xDF ? LC_BOX : LC_SYMBOL;
}

/* CP866: А to Я and Ё Є Ї Ў capitals, а to я and ё є ї ў small, box drawing
 * in the middle as in CP437. */
static USHORT Cp866Class(BYTE b) {
    if (b < 0x80)
        return AsciiClass(b);
    if (b <= 0x9F || (b >= 0xF0 && b <= 0xF7 && b % 2 == 0))
        return LC_CAPITAL;
    if (b <= 0xAF || (b >= 0xE0 && b <= 0xF7))
        return LC_SMALL;
    return b <= 0xDF ? LC_BOX : LC_SYMBOL;
}

/* Whether a word's letters are in one of the forms names are written in:
 * all capitals (with the letters that have none), all small, or a capital
 * and small letters. */
static BOOL HasOneCaseForm(const BYTE *pb, size_t cb, PFNBYTECLASS pfnClass) {
    BOOL fSmall = FALSE;
    size_t cCapitalsAfterFirst = 0;
    for (size_t i = 0; i < cb; i++) {
        USHORT lc = pfnClass(pb[i]);
        fSmall = fSmall || lc == LC_SMALL;
        cCapitalsAfterFirst += i > 0 && lc == LC_CAPITAL;
    }
    return !fSmall || cCapitalsAfterFirst == 0;
}

/* A Western word: its case one of the forms, no small letter that DOS
 * would have made a capital in a name in capitals, and no more accented
 * letters than plain ones once it has four letters or more (ÉTÉ and ÄÖÜ
 * are short; a CP932 name that CP437 reads as letters is mostly accents). */
static ULONG WeighCp437Word(const BYTE *pb, size_t cb, BOOL fCapitalName) {
    size_t cHigh = 0;
    for (size_t i = 0; i < cb; i++) {
        if (pb[i] < 0x80)
            continue;
        if (fCapitalName && Cp437Class(pb[i]) == LC_SMALL)
            return WEIGHT_NONE;
        cHigh++;
    }
    if (!HasOneCaseForm(pb, cb, Cp437Class))
        return WEIGHT_NONE;
    if (cb <= 3)
        return WEIGHT_WEAK;
    return cHigh <= cb - cHigh ? WEIGHT_WORD : WEIGHT_NONE;
}

/* Whether a CP866 letter is a vowel, which Ъ, Ы and Ь never follow. */
static BOOL IsCp866Vowel(BYTE b) {
    return b != 0 && std::strchr("\x80\x85\x88\x8E\x93\x9B\x9D\x9E\x9F\xA0\xA5\xA8\xAE\xE3\xEB\xED\xEE\xEF"
                                 "\xF0\xF1\xF2\xF3\xF4\xF5",
                                 b) != nullptr;
}

/* Whether a CP866 letter is Ъ, Ы or Ь, in either case. */
static BOOL IsCp866Sign(BYTE b) {
    return b == 0x9A || b == 0x9B || b == 0x9C || b == 0xEA || b == 0xEB || b == 0xEC;
}

/* Whether Ъ is followed by the vowel it stands before: Е Ё Ю Я. */
static BOOL IsBeforeHardSign(BYTE b) {
    return b == 0x85 || b == 0x9E || b == 0x9F || b == 0xA5 || b == 0xEE || b == 0xEF || b == 0xF0 ||
           b == 0xF1;
}

/* A Cyrillic word: no Latin letter in it, its case one of the forms, and
 * the signs where Russian and Ukrainian put them. */
static ULONG WeighCp866Word(const BYTE *pb, size_t cb, BOOL) {
    for (size_t i = 0; i < cb; i++) {
        if (pb[i] < 0x80)
            return WEIGHT_NONE;
        if (IsCp866Sign(pb[i]) && (i == 0 || IsCp866Vowel(pb[i - 1])))
            return WEIGHT_NONE;
        if ((pb[i] == 0x9A || pb[i] == 0xEA) && (i + 1 == cb || !IsBeforeHardSign(pb[i + 1])))
            return WEIGHT_NONE;
    }
    if (!HasOneCaseForm(pb, cb, Cp866Class))
        return WEIGHT_NONE;
    return cb <= 3 ? WEIGHT_WEAK : WEIGHT_WORD;
}

/* The weight of one word of a reading; fCapitalName when the name has no
 * small ASCII letter. */
typedef ULONG (*PFNWORDWEIGHT)(const BYTE *pb, size_t cb, BOOL fCapitalName);

/* The weight of a single-byte reading of a name: that of its weakest part,
 * each word with a letter beyond ASCII and each run of box drawing (a
 * decoration, unless it touches such a letter) or of other symbols. */
static ULONG WeighSingleByteName(const BYTE *pb, size_t cb, PFNBYTECLASS pfnClass, PFNWORDWEIGHT pfnWord) {
    BOOL fCapitalName = TRUE;
    for (size_t i = 0; i < cb; i++)
        fCapitalName = fCapitalName && !(pb[i] >= 'a' && pb[i] <= 'z');
    ULONG ulWeight = WEIGHT_WORD;
    for (size_t i = 0, j = 0; i < cb; i = j) {
        BOOL fLetters = IsLetterClass(pfnClass(pb[i]));
        BOOL fHigh = FALSE;
        BOOL fSymbol = FALSE;
        for (j = i; j < cb && pfnClass(pb[j]) != LC_OTHER && IsLetterClass(pfnClass(pb[j])) == fLetters;
             j++) {
            fHigh = fHigh || pb[j] >= 0x80;
            fSymbol = fSymbol || pfnClass(pb[j]) == LC_SYMBOL;
        }
        ULONG ulPart = WEIGHT_WORD;
        if (j == i)
            j++;
        else if (fLetters && fHigh)
            ulPart = pfnWord(pb + i, j - i, fCapitalName);
        else if (!fLetters)
            ulPart = fSymbol || (i > 0 && pb[i - 1] >= 0x80) || (j < cb && pb[j] >= 0x80) ? WEIGHT_NONE
                                                                                          : WEIGHT_WEAK;
        ulWeight = ulPart < ulWeight ? ulPart : ulWeight;
    }
    return HasHighBytes((const CHAR *)pb, cb) ? ulWeight : WEIGHT_NONE;
}

/* The weight of a name's reading as Western words in CP437. */
static ULONG WeighCp437Name(const BYTE *pb, size_t cb) {
    return WeighSingleByteName(pb, cb, Cp437Class, WeighCp437Word);
}

/* The weight of a name's reading as Cyrillic words in CP866. */
static ULONG WeighCp866Name(const BYTE *pb, size_t cb) {
    return WeighSingleByteName(pb, cb, Cp866Class, WeighCp866Word);
}

/* A CP932 lead byte: the first of a two-byte character. */
static BOOL IsCp932Lead(BYTE b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

/* What a run of CP932 characters beyond ASCII holds. */
typedef struct _KANARUN {
    size_t cChars;
    BOOL fKana;   /* hiragana or full-width katakana */
    BOOL fKanji1; /* a kanji of the first, common level (0x889F to 0x9872) */
} KANARUN;

/* Adds the character c, of the CP932 bytes pb, to a run; FALSE for a
 * character that Japanese names do not hold. */
static BOOL AddToKanaRun(KANARUN *prun, ULONG c, const BYTE *pb) {
    BOOL fKana = (c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309E) || (c >= 0x30A1 && c <= 0x30FE);
    BOOL fKanji = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
                  (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3005 && c <= 0x3007);
    // Half-width katakana and full-width letters and digits belong in
    // names but tell little: CP437 reads the one as box drawing.
    BOOL fOther = (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0xFF10 && c <= 0xFF19) ||
                  (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
    if (!fKana && !fKanji && !fOther)
        return FALSE;
    ULONG ulCode = ((ULONG)pb[0] << 8) | pb[1];
    prun->cChars++;
    prun->fKana = prun->fKana || fKana;
    prun->fKanji1 = prun->fKanji1 || (fKanji && ulCode >= 0x889F && ulCode <= 0x9872);
    return TRUE;
}

/* The weight of a run: kana most, common kanji, then the rest; less when
 * a Latin letter touches it, and none when it stands inside a Latin word
 * (M哭LER is MÜLLER). */
static ULONG WeighKanaRun(const KANARUN *prun, BOOL fLetterBefore, BOOL fLetterAfter) {
    ULONG ulWeight = prun->fKana     ? (prun->cChars > 1 ? WEIGHT_KANA : WEIGHT_WORD)
                     : prun->fKanji1 ? WEIGHT_WORD
                                     : WEIGHT_WEAK;
    if (fLetterBefore && fLetterAfter)
        return WEIGHT_NONE;
    if ((fLetterBefore || fLetterAfter) && ulWeight > WEIGHT_WEAK)
        ulWeight--;
    return ulWeight;
}

/* The weight of the CP932 reading of a name: that of its weakest run of
 * characters beyond ASCII, none when it is no CP932 text. */
static ULONG WeighCp932Name(const BYTE *pb, size_t cb) {
    CHAR szName[CCHMAXVOTED + 1];
    CHAR achUtf8[CCHMAXVOTED * 3 + 1];
    if (cb > CCHMAXVOTED || !HasHighBytes((const CHAR *)pb, cb))
        return WEIGHT_NONE;
    std::memcpy(szName, pb, cb);
    szName[cb] = 0;
    if (std::strlen(szName) != cb ||
        !WinCpTranslateString(NULLHANDLE, CP_932, szName, CP_UTF8, sizeof achUtf8, achUtf8))
        return WEIGHT_NONE;
    const BYTE *pbUtf8 = (const BYTE *)achUtf8;
    size_t cbUtf8 = std::strlen(achUtf8);
    ULONG ulWeight = WEIGHT_KANA;
    // Each character of CP932 is one in UTF-8: the two are walked together.
    for (size_t ib = 0, iu = 0; ib < cb;) {
        if (pb[ib] < 0x80) {
            ib++;
            iu++;
            continue;
        }
        KANARUN run = {0, FALSE, FALSE};
        BOOL fLetterBefore = ib > 0 && IsAsciiLetter(pb[ib - 1]);
        while (ib < cb && pb[ib] >= 0x80) {
            ULONG c = 0;
            size_t cbChar = IsCp932Lead(pb[ib]) && ib + 1 < cb ? 2 : 1;
            size_t cbSeq = iu < cbUtf8 ? ReadUtf8Sequence(pbUtf8 + iu, cbUtf8 - iu, &c) : 0;
            BYTE abChar[2] = {pb[ib], cbChar == 2 ? pb[ib + 1] : (BYTE)0};
            if (cbSeq == 0 || !AddToKanaRun(&run, c, abChar))
                return WEIGHT_NONE;
            ib += cbChar;
            iu += cbSeq;
        }
        ULONG ulRun = WeighKanaRun(&run, fLetterBefore, ib < cb && IsAsciiLetter(pb[ib]));
        ulWeight = ulRun < ulWeight ? ulRun : ulWeight;
    }
    return ulWeight;
}

VOID CountNameVote(NAMEVOTES *pvotes, const CHAR *pch, size_t cch) {
    const BYTE *pb = (const BYTE *)pch;
    if (cch > CCHMAXVOTED || std::memchr(pch, 0, cch) || !HasHighBytes(pch, cch) || IsUtf8Text(pch, cch))
        return;
    // Each reading adds its own weight: the sets are compared by the sums,
    // so that one name that only Japanese reads does not outweigh the
    // Western readings of the others.
    pvotes->cCp437 += WeighCp437Name(pb, cch);
    pvotes->cCp866 += WeighCp866Name(pb, cch);
    pvotes->cCp932 += WeighCp932Name(pb, cch);
    pvotes->cNames++;
}

ULONG ChooseNameCodePage(const NAMEVOTES *pvotes, ULONG cpUser) {
    ULONG ulMost = pvotes->cCp437;
    ulMost = pvotes->cCp866 > ulMost ? pvotes->cCp866 : ulMost;
    ulMost = pvotes->cCp932 > ulMost ? pvotes->cCp932 : ulMost;
    if (ulMost == 0)
        return LCP_DEFAULT;
    // A tie goes to the user's set, else to the Western reading, else to
    // Cyrillic: short Russian words in capitals read as kanji as well, but
    // kanji seldom read as Cyrillic words.
    if (cpUser == CP_866 && pvotes->cCp866 == ulMost)
        return LCP_CP866;
    if (cpUser == CP_932 && pvotes->cCp932 == ulMost)
        return LCP_CP932;
    if (pvotes->cCp437 == ulMost)
        return LCP_DEFAULT;
    return pvotes->cCp866 == ulMost ? LCP_CP866 : LCP_CP932;
}

/* Whether a name is text of CP932: no lead byte without its second byte,
 * and no NUL within it. */
static BOOL IsCp932Text(const CHAR *pch, size_t cch) {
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

ULONG NameCodePage(const CHAR *pch, size_t cch, ULONG lcpArchive) {
    if (lcpArchive == LCP_DEFAULT || !HasHighBytes(pch, cch))
        return LCP_DEFAULT;
    // UTF-8 is read as the archive's choice only where that reads it as
    // its own words: the archive's other names are not UTF-8.
    if (IsUtf8Text(pch, cch)) {
        const BYTE *pb = (const BYTE *)pch;
        ULONG ulOwn = lcpArchive == LCP_CP866 ? WeighCp866Name(pb, cch) : WeighCp932Name(pb, cch);
        return cch <= CCHMAXVOTED && ulOwn > WEIGHT_NONE ? lcpArchive : LCP_DEFAULT;
    }
    // A name that is no CP932 text is read as the default would read it.
    if (lcpArchive == LCP_CP932 && !IsCp932Text(pch, cch))
        return LCP_DEFAULT;
    return lcpArchive;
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
