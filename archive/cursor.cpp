/* Reading archive records through a cursor that knows how many bytes may
 * still be read: the reads its block does not answer. */
#include "cursor.h"
#include "resultline.h"

#include <cstring>

/* Places the cursor at off of an open archive; nothing is read at or past
 * offLimit. */
VOID SetCursor(ARCCURSOR *pcur, FILE *pfile, uint64_t off, uint64_t offLimit) {
    pcur->pfile = pfile;
    pcur->off = off;
    pcur->offLimit = offLimit;
    pcur->fPlaced = FALSE;
    pcur->pbBlock = nullptr;
    pcur->cbBlockMax = 0;
    pcur->offBlock = 0;
    pcur->cbBlock = 0;
    pcur->offBlockLimit = offLimit;
}

/* Gives the cursor a block of cbBlockMax bytes to read ahead into. */
VOID SetCursorBlock(ARCCURSOR *pcur, PBYTE pbBlock, size_t cbBlockMax) {
    pcur->pbBlock = pbBlock;
    pcur->cbBlockMax = cbBlockMax;
    pcur->cbBlock = 0;
}

/* Reads cb bytes at the cursor from the stream, which the cursor's own
 * reads leave where they end. */
static BOOL ReadStream(ARCCURSOR *pcur, PVOID pv, size_t cb) {
    if (!pcur->fPlaced && fseeko(pcur->pfile, (off_t)pcur->off, SEEK_SET) != 0)
        return FALSE;
    // The stream belongs to the one thread that lists the archive.
    if (fread_unlocked(pv, 1, cb, pcur->pfile) != cb) {
        pcur->fPlaced = FALSE;
        return FALSE;
    }
    pcur->fPlaced = TRUE;
    return TRUE;
}

/* Fills the block from the cursor on with as many bytes as it holds and
 * the limit allows; FALSE when the stream delivers none. */
static BOOL FillBlock(ARCCURSOR *pcur) {
    uint64_t cbLeft = pcur->off < pcur->offBlockLimit ? pcur->offBlockLimit - pcur->off : 0;
    size_t cb = cbLeft < pcur->cbBlockMax ? (size_t)cbLeft : pcur->cbBlockMax;
    pcur->cbBlock = 0;
    pcur->fPlaced = FALSE;
    if (fseeko(pcur->pfile, (off_t)pcur->off, SEEK_SET) != 0)
        return FALSE;
    pcur->offBlock = pcur->off;
    pcur->cbBlock = fread_unlocked(pcur->pbBlock, 1, cb, pcur->pfile);
    return pcur->cbBlock != 0;
}

/* Copies cb bytes at the cursor out of the block, filling it when it does
 * not hold them; FALSE when the stream comes up short. */
static BOOL ReadBlock(ARCCURSOR *pcur, PVOID pv, size_t cb) {
    if (pcur->off < pcur->offBlock || pcur->off - pcur->offBlock > pcur->cbBlock ||
        pcur->cbBlock - (size_t)(pcur->off - pcur->offBlock) < cb) {
        if (!FillBlock(pcur) || pcur->cbBlock < cb)
            return FALSE;
    }
    std::memcpy(pv, pcur->pbBlock + (pcur->off - pcur->offBlock), cb);
    // The stream stays where the block's read left it.
    pcur->fPlaced = FALSE;
    return TRUE;
}

/* Reads cb bytes at the cursor and moves it past them, as ReadCursor does
 * for the bytes its block does not hold. */
BOOL FetchCursor(ARCCURSOR *pcur, PVOID pv, size_t cb) {
    if (cb > CursorBytesLeft(pcur) || pcur->off > (uint64_t)INT64_MAX)
        return FALSE;
    if (cb == 0)
        return TRUE;
    // The lines found so far wait on no read of the stream, which may wait
    // on the disk.
    FlushResultLines();
    // A read larger than the block goes to the stream as it is.
    BOOL fRead = cb <= pcur->cbBlockMax ? ReadBlock(pcur, pv, cb) : ReadStream(pcur, pv, cb);
    if (!fRead) {
        // A failed read, not the file's end, cut the listing short: it
        // is not kept.
        if (ferror_unlocked(pcur->pfile))
            ForgoLineCapture();
        return FALSE;
    }
    pcur->off += cb;
    return TRUE;
}

/* The size of an open file, or -1 when it cannot be had. */
off_t QueryFileSize(FILE *pfile) {
    if (fseeko(pfile, 0, SEEK_END) != 0)
        return -1;
    return ftello(pfile);
}
