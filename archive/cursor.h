/* The reading cursor of the archive readers: a position in an open
 * archive that knows how many bytes may still be read, and the
 * little-endian fields of the records read through it. */
#ifndef PLOVIK_ARCHIVE_CURSOR_H
#define PLOVIK_ARCHIVE_CURSOR_H

#include "platform.h"

#include <cstring>

/* A reading position in an open archive and the end of the bytes that may
 * be read from it: every read and skip is checked against what is left.
 * A cursor given a block reads ahead into it, so that stepping through
 * small records goes to the stream once a block. */
typedef struct _ARCCURSOR {
    FILE *pfile;
    uint64_t off;      /* where the next read begins */
    uint64_t offLimit; /* no read or skip passes this */
    BOOL fPlaced;      /* the stream stands at off */
    PBYTE pbBlock;     /* bytes read ahead, or NULL */
    size_t cbBlockMax;
    uint64_t offBlock;      /* where the bytes in the block begin */
    size_t cbBlock;         /* how many it holds */
    uint64_t offBlockLimit; /* the limit the cursor was set with: no block reads past it */
} ARCCURSOR;

#define CBARCBLOCK 8192 /* a cursor's read-ahead block */

VOID SetCursor(ARCCURSOR *pcur, FILE *pfile, uint64_t off, uint64_t offLimit);
VOID SetCursorBlock(ARCCURSOR *pcur, PBYTE pbBlock, size_t cbBlockMax);
/* Reads cb bytes at the cursor through its block or the stream. */
BOOL FetchCursor(ARCCURSOR *pcur, PVOID pv, size_t cb);

/* The bytes between the cursor and its limit. */
static inline uint64_t CursorBytesLeft(const ARCCURSOR *pcur) {
    return pcur->off < pcur->offLimit ? pcur->offLimit - pcur->off : 0;
}

/* Reads cb bytes at the cursor and moves it past them; FALSE, with nothing
 * moved, when fewer are left before the limit or the read comes up short.
 * Inline, as a walk reads most of its small fields out of the block. */
static inline BOOL ReadCursor(ARCCURSOR *pcur, PVOID pv, size_t cb) {
    uint64_t ib = pcur->off - pcur->offBlock;
    if (pcur->off < pcur->offBlock || ib > pcur->cbBlock || cb > pcur->cbBlock - (size_t)ib || cb == 0 ||
        cb > CursorBytesLeft(pcur))
        return FetchCursor(pcur, pv, cb);
    std::memcpy(pv, pcur->pbBlock + ib, cb);
    // The stream stays where the block's read left it.
    pcur->fPlaced = FALSE;
    pcur->off += cb;
    return TRUE;
}
/* Moves the cursor cb bytes on; FALSE when that would pass the limit. */
static inline BOOL SkipCursor(ARCCURSOR *pcur, uint64_t cb) {
    if (cb > CursorBytesLeft(pcur))
        return FALSE;
    if (cb != 0) {
        pcur->off += cb;
        pcur->fPlaced = FALSE;
    }
    return TRUE;
}
/* Moves the cursor to off, or to its limit when off lies past it: a read
 * there then delivers nothing. */
static inline VOID PlaceCursor(ARCCURSOR *pcur, uint64_t off) {
    pcur->off = off < pcur->offLimit ? off : pcur->offLimit;
    pcur->fPlaced = FALSE;
}
/* The size of an open file, or -1 when it cannot be had. */
off_t QueryFileSize(FILE *pfile);

/* Little-endian fields of archive records; inline, as the walks read
 * several a member. */
static inline ULONG GetLittleUShort(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8);
}
static inline ULONG GetLittleULong(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8) | ((ULONG)pb[2] << 16) | ((ULONG)pb[3] << 24);
}
static inline uint64_t GetLittleQuad(const BYTE *pb) {
    return (uint64_t)GetLittleULong(pb) | ((uint64_t)GetLittleULong(pb + 4) << 32);
}

#endif
