/* Reading archive records through a cursor that knows how many bytes may
 * still be read, and the little-endian fields of those records. */
#include "archive.h"

/* Places the cursor at off of an open archive; nothing is read at or past
 * offLimit. */
VOID SetCursor(ARCCURSOR *pcur, FILE *pfile, uint64_t off, uint64_t offLimit) {
    pcur->pfile = pfile;
    pcur->off = off;
    pcur->offLimit = offLimit;
    pcur->fPlaced = FALSE;
}

/* The bytes between the cursor and its limit. */
uint64_t CursorBytesLeft(const ARCCURSOR *pcur) {
    return pcur->off < pcur->offLimit ? pcur->offLimit - pcur->off : 0;
}

/* Reads cb bytes at the cursor and moves it past them; FALSE, with nothing
 * moved, when fewer are left before the limit or the read comes up short. */
BOOL ReadCursor(ARCCURSOR *pcur, PVOID pv, size_t cb) {
    if (cb > CursorBytesLeft(pcur) || pcur->off > (uint64_t)INT64_MAX)
        return FALSE;
    if (cb == 0)
        return TRUE;
    // The stream stays where the last whole read left it; only a skip or a
    // short read needs a seek.
    if (!pcur->fPlaced && fseeko(pcur->pfile, (off_t)pcur->off, SEEK_SET) != 0)
        return FALSE;
    if (std::fread(pv, 1, cb, pcur->pfile) != cb) {
        pcur->fPlaced = FALSE;
        return FALSE;
    }
    pcur->off += cb;
    pcur->fPlaced = TRUE;
    return TRUE;
}

/* Moves the cursor cb bytes on; FALSE when that would pass the limit. */
BOOL SkipCursor(ARCCURSOR *pcur, uint64_t cb) {
    if (cb > CursorBytesLeft(pcur))
        return FALSE;
    if (cb != 0) {
        pcur->off += cb;
        pcur->fPlaced = FALSE;
    }
    return TRUE;
}

/* The size of an open file, or -1 when it cannot be had. */
off_t QueryFileSize(FILE *pfile) {
    if (fseeko(pfile, 0, SEEK_END) != 0)
        return -1;
    return ftello(pfile);
}

/* Reads a little-endian 16-bit field. */
ULONG GetLittleUShort(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8);
}

/* Reads a little-endian 32-bit field. */
ULONG GetLittleULong(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8) | ((ULONG)pb[2] << 16) | ((ULONG)pb[3] << 24);
}

/* Reads a little-endian 64-bit field. */
uint64_t GetLittleQuad(const BYTE *pb) {
    return (uint64_t)GetLittleULong(pb) | ((uint64_t)GetLittleULong(pb + 4) << 32);
}
