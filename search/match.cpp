/* Member-name matching: 8.3-style wildcard comparison of archive member
 * names with the user's pattern, byte for byte or as the directory search
 * compares file names. */
#include "resultline.h"

#include <cstring>

BOOL fMemberCaseExact = FALSE;

/* A decoded name part has at most this many bytes as stored: no file name
 * is longer. A longer one is matched as it is stored. */
#define CCHMAXDECODEDPART 255

/* The length of the character at pch (cch > 0 bytes left): one byte, or
 * with fFiles one character as the directory search counts them. */
static inline size_t CharLengthN(PCSZ pch, size_t cch, BOOL fFiles) {
    return fFiles ? PlatformNameCharLength(pch, cch) : 1;
}

/* Whether a byte of a text is the byte of a piece: exactly, or with
 * fFiles as the directory search compares them. */
static inline BOOL SameChar(CHAR chText, CHAR chPiece, BOOL fFiles) {
    return fFiles ? PlatformFoldNameChar(chText) == PlatformFoldNameChar(chPiece) : chText == chPiece;
}

/* The number of characters of a text, counted as CharLengthN does. */
static size_t CountChars(PCSZ pch, size_t cch, BOOL fFiles) {
    if (!fFiles)
        return cch;
    size_t cChars = 0;
    for (size_t ich = 0; ich < cch; ich += CharLengthN(pch + ich, cch - ich, fFiles))
        cChars++;
    return cChars;
}

/* Compares a piece with the start of a text, both given by pointer and
 * length; "?" accepts any character or the end of the text. *pcchTaken
 * gets the length of the text the piece covered. */
static USHORT MatchLiteralN(PCSZ pchText, size_t cchText, PCSZ pchPiece, size_t cchPiece, USHORT fMustEnd,
                            BOOL fFiles, size_t *pcchTaken) {
    size_t ichText = 0;
    for (size_t ichPiece = 0; ichPiece < cchPiece; ichPiece++) {
        if (pchPiece[ichPiece] == '?') {
            // Past the end of the text the text stays at its end.
            if (ichText < cchText)
                ichText += CharLengthN(pchText + ichText, cchText - ichText, fFiles);
            continue;
        }
        if (ichText >= cchText || !SameChar(pchText[ichText], pchPiece[ichPiece], fFiles))
            return 0;
        ichText++;
    }
    // A "?" that ran past the end leaves ichText at the end, so the text
    // counts as ending with the piece.
    if (fMustEnd && ichText != cchText)
        return 0;
    *pcchTaken = ichText;
    return 1;
}

/* Where the tail piece must begin in a text: as many characters before its
 * end as the piece has; FALSE when the text has fewer. */
static BOOL FindTailStart(PCSZ pchText, size_t cchText, PCSZ pchTail, size_t cchTail, BOOL fFiles,
                          size_t *pichStart) {
    // A "?" stands for one character, and every other character of the
    // piece for itself: without a "?" the piece has the length of the text
    // it matches.
    if (!std::memchr(pchTail, '?', cchTail)) {
        if (cchText < cchTail)
            return FALSE;
        *pichStart = cchText - cchTail;
        return TRUE;
    }
    size_t cTailChars = CountChars(pchTail, cchTail, fFiles);
    size_t cTextChars = CountChars(pchText, cchText, fFiles);
    if (cTextChars < cTailChars)
        return FALSE;
    size_t ich = 0;
    for (size_t cSkip = cTextChars - cTailChars; cSkip > 0; cSkip--)
        ich += CharLengthN(pchText + ich, cchText - ich, fFiles);
    *pichStart = ich;
    return TRUE;
}

/* Finds the first place, from ichSearch on up to and including the end of
 * the text, where a middle piece fits; FALSE when there is none. *pichEnd
 * gets the end of the text it covers there. */
static BOOL PlaceMiddlePiece(PCSZ pchText, size_t cchText, size_t ichSearch, PCSZ pchPiece, size_t cchPiece,
                             BOOL fFiles, size_t *pichEnd) {
    size_t ichPlace = ichSearch;
    for (;;) {
        size_t cchTaken = 0;
        if (MatchLiteralN(pchText + ichPlace, cchText - ichPlace, pchPiece, cchPiece, 0, fFiles, &cchTaken)) {
            *pichEnd = ichPlace + cchTaken;
            return TRUE;
        }
        if (ichPlace >= cchText)
            return FALSE;
        ichPlace += CharLengthN(pchText + ichPlace, cchText - ichPlace, fFiles);
    }
}

/* Matches a whole text against a part pattern of "*"-separated pieces,
 * both given by pointer and length. */
static USHORT MatchWildcardN(PCSZ pchText, size_t cchText, PCSZ pchPat, size_t cchPat, BOOL fFiles) {
    size_t ichFirstStar = cchPat;
    size_t ichLastStar = cchPat;
    size_t cchTaken = 0;
    for (size_t ich = 0; ich < cchPat; ich++) {
        if (pchPat[ich] == '*') {
            if (ichFirstStar == cchPat)
                ichFirstStar = ich;
            ichLastStar = ich;
        }
    }
    if (ichFirstStar == cchPat)
        return MatchLiteralN(pchText, cchText, pchPat, cchPat, 1, fFiles, &cchTaken);

    // Head piece: the text must begin with it.
    if (ichFirstStar > 0 && !MatchLiteralN(pchText, cchText, pchPat, ichFirstStar, 0, fFiles, &cchTaken))
        return 0;

    // Tail piece: the text must end with it.
    size_t cchTail = cchPat - ichLastStar - 1;
    if (cchTail > 0) {
        PCSZ pchTail = pchPat + ichLastStar + 1;
        size_t ichTail = 0;
        if (!FindTailStart(pchText, cchText, pchTail, cchTail, fFiles, &ichTail) ||
            !MatchLiteralN(pchText + ichTail, cchText - ichTail, pchTail, cchTail, 1, fFiles, &cchTaken))
            return 0;
    }

    // Middle pieces, sought from the first character of the text; each one
    // is placed once, at its first fit, and never moved again.
    size_t ichSearch = 0;
    size_t ichStar = ichFirstStar;
    while (ichStar < ichLastStar) {
        size_t ichPiece = ichStar + 1;
        size_t ichNext = ichPiece;
        while (pchPat[ichNext] != '*') // stops at the last star at the latest
            ichNext++;
        if (!PlaceMiddlePiece(pchText, cchText, ichSearch, pchPat + ichPiece, ichNext - ichPiece, fFiles,
                              &ichSearch))
            return 0;
        ichStar = ichNext;
    }
    return 1;
}

/* Tells whether a piece matches a text from its first character on. */
USHORT MatchLiteral(PCSZ pszText, PCSZ pszPiece, USHORT fMustEnd) {
    size_t cchTaken = 0;
    return MatchLiteralN(pszText, std::strlen(pszText), pszPiece, std::strlen(pszPiece), fMustEnd, FALSE,
                         &cchTaken);
}

/* Tells whether one part of a member name matches a part pattern. */
USHORT MatchWildcard(PCSZ pszText, PCSZ pszPattern) {
    return MatchWildcardN(pszText, std::strlen(pszText), pszPattern, std::strlen(pszPattern), FALSE);
}

/* Whether a pattern is "*" or "*.*", which take every name whatever its parts. */
static BOOL IsEveryNamePattern(PCSZ pszPattern) {
    return pszPattern[0] == '*' &&
           (pszPattern[1] == '\0' || (pszPattern[1] == '.' && pszPattern[2] == '*' && pszPattern[3] == '\0'));
}

/* Matches a name of cchName characters with a pattern, name parts and
 * extensions apart: byte for byte, or with fFiles as file names compare. */
static USHORT MatchNameParts(PCSZ pchName, size_t cchName, PCSZ pszPattern, BOOL fFiles) {
    if (IsEveryNamePattern(pszPattern))
        return 1;
    // The parts are compared in place, whole, whatever their length.
    PCSZ pchLastDot = (PCSZ)memrchr(pchName, '.', cchName);
    size_t cchBase = pchLastDot ? (size_t)(pchLastDot - pchName) : cchName;
    PCSZ pchExt = pchLastDot ? pchLastDot + 1 : pchName + cchName;
    size_t cchExt = cchName - (size_t)(pchExt - pchName);

    // The pattern has 32 characters at most: one pass finds its end
    // and its first dot.
    size_t cchPattern = 0;
    size_t cchPatBase = (size_t)-1;
    for (; pszPattern[cchPattern] != '\0'; cchPattern++)
        if (pszPattern[cchPattern] == '.' && cchPatBase == (size_t)-1)
            cchPatBase = cchPattern;
    BOOL fPatDot = cchPatBase != (size_t)-1;
    if (!fPatDot)
        cchPatBase = cchPattern;
    PCSZ pchPatExt = fPatDot ? pszPattern + cchPatBase + 1 : "*";
    size_t cchPatExt = fPatDot ? cchPattern - cchPatBase - 1 : 1;

    if (!MatchWildcardN(pchName, cchBase, pszPattern, cchPatBase, fFiles))
        return 0;
    if (cchPatExt == 0 && cchExt != 0)
        return 0;
    return MatchWildcardN(pchExt, cchExt, pchPatExt, cchPatExt, fFiles);
}

/* Tells whether a member name of cchName characters matches the member
 * pattern byte for byte, comparing name parts and extensions separately.
 * Each rule has the matcher built into it, for its own comparison. */
[[gnu::flatten]] USHORT MatchFileNameN(PCSZ pchName, size_t cchName, PCSZ pszPattern) {
    return MatchNameParts(pchName, cchName, pszPattern, FALSE);
}

/* Tells whether a member name matches the member pattern, comparing name
 * parts and extensions separately. */
USHORT MatchFileName(PCSZ pszName, PCSZ pszPattern) {
    return MatchFileNameN(pszName, std::strlen(pszName), pszPattern);
}

/* The same as file names compare: each letter of ASCII in either case and
 * "?" for one character of UTF-8. */
[[gnu::flatten]] USHORT MatchNameAsFileN(PCSZ pchName, size_t cchName, PCSZ pszPattern) {
    return MatchNameParts(pchName, cchName, pszPattern, TRUE);
}

/* Matches a stored name part that has bytes beyond ASCII as file names
 * compare, in the text its line shows: read as lcp says, or as it is when
 * that cannot be done. */
[[gnu::noinline]] static USHORT MatchDecodedName(PCSZ pchStored, size_t cchStored, ULONG lcp,
                                                 PCSZ pszPattern) {
    CHAR szStored[CCHMAXDECODEDPART + 1];
    CHAR achShown[CCHMAXDECODEDPART * 3 + 1];
    // UTF-8 reads the same in every one of them.
    if ((lcp == LCP_DEFAULT && IsUtf8Text(pchStored, cchStored)) || cchStored > CCHMAXDECODEDPART)
        return MatchNameAsFileN(pchStored, cchStored, pszPattern);
    std::memcpy(szStored, pchStored, cchStored);
    szStored[cchStored] = 0;
    ULONG cp = lcp == LCP_CP866 ? CP_866 : lcp == LCP_CP932 ? CP_932 : CP_437;
    if (std::strlen(szStored) != cchStored ||
        !WinCpTranslateString(NULLHANDLE, cp, szStored, CP_UTF8, sizeof achShown, achShown))
        return MatchNameAsFileN(pchStored, cchStored, pszPattern);
    return MatchNameAsFileN(achShown, std::strlen(achShown), pszPattern);
}

/* Tells whether a member matches the member pattern by the rule in force. */
static USHORT MatchMemberByRule(PCSZ pchStored, size_t cchStored, ULONG lcp, PCSZ pchDeclared,
                                size_t cchDeclared, PCSZ pszPattern) {
    if (IsEveryNamePattern(pszPattern))
        return 1;
    if (fMemberCaseExact)
        return MatchFileNameN(pchStored, cchStored, pszPattern);
    if (pchDeclared)
        return MatchNameAsFileN(pchDeclared, cchDeclared, pszPattern);
    // ASCII, as most names are, reads the same in every code page.
    if (!HasHighBytes(pchStored, cchStored))
        return MatchNameAsFileN(pchStored, cchStored, pszPattern);
    return MatchDecodedName(pchStored, cchStored, lcp, pszPattern);
}

USHORT MatchMemberName(PCSZ pchStored, size_t cchStored, ULONG lcp, PCSZ pchDeclared, size_t cchDeclared,
                       PCSZ pszPattern) {
    return NoteMemberMatch(MatchMemberByRule(pchStored, cchStored, lcp, pchDeclared, cchDeclared, pszPattern),
                           pchStored, cchStored, lcp, pchDeclared, cchDeclared);
}
