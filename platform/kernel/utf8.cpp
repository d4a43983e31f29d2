/* UTF-8 text: where a well-formed sequence ends, whether a text is all
 * UTF-8, and which characters are controls. The one validator of the
 * program: the lines' producers, the dialog and the Qt views all read
 * UTF-8 through it. */
#include "platform.h"

#include <cstring>

BOOL HasHighBytes(const CHAR *pch, size_t cch) {
    const uint64_t kTops = 0x8080808080808080ULL;
    uint64_t u;
    if (cch < 8) {
        for (size_t i = 0; i < cch; i++)
            if ((BYTE)pch[i] >= 0x80)
                return TRUE;
        return FALSE;
    }
    // Eight bytes at a time, the last eight overlapping those before.
    for (size_t i = 0; i + 8 < cch; i += 8) {
        std::memcpy(&u, pch + i, 8);
        if (u & kTops)
            return TRUE;
    }
    std::memcpy(&u, pch + cch - 8, 8);
    return (u & kTops) != 0;
}

/* The length of the well-formed UTF-8 sequence at pb (cb bytes left), or 0
 * when none starts there: no overlong forms, surrogates or code points past
 * U+10FFFF. *pulCode gets the code point. */
size_t ReadUtf8Sequence(const BYTE *pb, size_t cb, ULONG *pulCode) {
    size_t cbSeq;
    ULONG ulCode;
    if (pb[0] < 0x80) {
        *pulCode = pb[0];
        return 1;
    }
    if (pb[0] >= 0xC2 && pb[0] <= 0xDF) {
        cbSeq = 2;
        ulCode = pb[0] & 0x1F;
    } else if (pb[0] >= 0xE0 && pb[0] <= 0xEF) {
        cbSeq = 3;
        ulCode = pb[0] & 0x0F;
    } else if (pb[0] >= 0xF0 && pb[0] <= 0xF4) {
        cbSeq = 4;
        ulCode = pb[0] & 0x07;
    } else {
        return 0;
    }
    if (cb < cbSeq)
        return 0;
    for (size_t i = 1; i < cbSeq; i++) {
        if ((pb[i] & 0xC0) != 0x80)
            return 0;
        ulCode = (ulCode << 6) | (pb[i] & 0x3F);
    }
    if ((cbSeq == 3 && (ulCode < 0x800 || (ulCode >= 0xD800 && ulCode <= 0xDFFF))) ||
        (cbSeq == 4 && (ulCode < 0x10000 || ulCode > 0x10FFFF)))
        return 0;
    *pulCode = ulCode;
    return cbSeq;
}

size_t Utf8SequenceLength(const BYTE *pb, size_t cb) {
    ULONG ulCode;
    return ReadUtf8Sequence(pb, cb, &ulCode);
}

size_t ControlCharLength(const BYTE *pb, size_t cb) {
    ULONG ulCode = 0;
    size_t cbSeq = ReadUtf8Sequence(pb, cb, &ulCode);
    BOOL fControl = ulCode < 0x20 || (ulCode >= 0x7F && ulCode <= 0x9F) || ulCode == 0x061C ||
                    ulCode == 0x200E || ulCode == 0x200F || (ulCode >= 0x202A && ulCode <= 0x202E) ||
                    (ulCode >= 0x2066 && ulCode <= 0x2069);
    return cbSeq > 0 && fControl ? cbSeq : 0;
}

BOOL IsUtf8Text(const CHAR *pch, size_t cch) {
    const BYTE *pb = (const BYTE *)pch;
    for (size_t ib = 0; ib < cch;) {
        size_t cbSeq = Utf8SequenceLength(pb + ib, cch - ib);
        if (cbSeq == 0)
            return FALSE;
        ib += cbSeq;
    }
    return TRUE;
}
