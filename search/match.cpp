/* Member-name matching: 8.3-style wildcard comparison of archive member
 * names with the user's pattern. */
#include "resultline.h"

#include <cstring>

/* Compares a piece with the start of a text, both given by pointer and
 * length; "?" accepts any character or the end of the text. */
static USHORT MatchLiteralN(PCSZ pchText, size_t cchText, PCSZ pchPiece, size_t cchPiece, USHORT fMustEnd) {
    size_t ichText = 0;
    for (size_t ichPiece = 0; ichPiece < cchPiece; ichPiece++) {
        if (pchPiece[ichPiece] == '?') {
            // Past the end of the text the text stays at its end.
            if (ichText < cchText)
                ichText++;
            continue;
        }
        if (ichText >= cchText || pchText[ichText] != pchPiece[ichPiece])
            return 0;
        ichText++;
    }
    // A "?" that ran past the end leaves ichText at the end, so the text
    // counts as ending with the piece.
    if (fMustEnd && ichText != cchText)
        return 0;
    return 1;
}

/* Matches a whole text against a part pattern of "*"-separated pieces,
 * both given by pointer and length. */
static USHORT MatchWildcardN(PCSZ pchText, size_t cchText, PCSZ pchPat, size_t cchPat) {
    size_t ichFirstStar = cchPat;
    size_t ichLastStar = cchPat;
    for (size_t ich = 0; ich < cchPat; ich++) {
        if (pchPat[ich] == '*') {
            if (ichFirstStar == cchPat)
                ichFirstStar = ich;
            ichLastStar = ich;
        }
    }
    if (ichFirstStar == cchPat)
        return MatchLiteralN(pchText, cchText, pchPat, cchPat, 1);

    // Head piece: the text must begin with it.
    if (ichFirstStar > 0 && !MatchLiteralN(pchText, cchText, pchPat, ichFirstStar, 0))
        return 0;

    // Tail piece: the text must end with it.
    size_t cchTail = cchPat - ichLastStar - 1;
    if (cchTail > 0) {
        if (cchText < cchTail)
            return 0;
        if (!MatchLiteralN(pchText + cchText - cchTail, cchTail, pchPat + ichLastStar + 1, cchTail, 1))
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
        size_t cchPiece = ichNext - ichPiece;
        size_t ichPlace = ichSearch;
        while (ichPlace <= cchText &&
               !MatchLiteralN(pchText + ichPlace, cchText - ichPlace, pchPat + ichPiece, cchPiece, 0))
            ichPlace++;
        if (ichPlace > cchText)
            return 0;
        ichSearch = ichPlace + cchPiece;
        if (ichSearch > cchText)
            ichSearch = cchText;
        ichStar = ichNext;
    }
    return 1;
}

/* Tells whether a piece matches a text from its first character on. */
USHORT MatchLiteral(PCSZ pszText, PCSZ pszPiece, USHORT fMustEnd) {
    return MatchLiteralN(pszText, std::strlen(pszText), pszPiece, std::strlen(pszPiece), fMustEnd);
}

/* Tells whether one part of a member name matches a part pattern. */
USHORT MatchWildcard(PCSZ pszText, PCSZ pszPattern) {
    return MatchWildcardN(pszText, std::strlen(pszText), pszPattern, std::strlen(pszPattern));
}

/* Tells whether a member name of cchName characters matches the member
 * pattern, comparing name parts and extensions separately. */
USHORT MatchFileNameN(PCSZ pchName, size_t cchName, PCSZ pszPattern) {
    // "*" and "*.*" take every name, whatever its parts.
    if (pszPattern[0] == '*' &&
        (pszPattern[1] == '\0' || (pszPattern[1] == '.' && pszPattern[2] == '*' && pszPattern[3] == '\0')))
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

    if (!MatchWildcardN(pchName, cchBase, pszPattern, cchPatBase))
        return 0;
    if (cchPatExt == 0 && cchExt != 0)
        return 0;
    return MatchWildcardN(pchExt, cchExt, pchPatExt, cchPatExt);
}

/* Tells whether a member name matches the member pattern, comparing name
 * parts and extensions separately. */
USHORT MatchFileName(PCSZ pszName, PCSZ pszPattern) {
    return MatchFileNameN(pszName, std::strlen(pszName), pszPattern);
}
