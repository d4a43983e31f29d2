// Pointer (icon) resources: decoded once when loaded, shared by the
// frames and icon statics that show them.
#include "wincore.h"

#include <map>

namespace plat::core {
namespace {

std::mutex gmPointerResources;
std::map<USHORT, const PTRRESOURCE *> gPointerResources;

std::mutex gmPointers;
std::map<HPOINTER, PointerData> gPointers;
HPOINTER gNextPointer = 0x50000;

uint16_t Get16(const BYTE *pb, size_t cb, size_t off, bool &fOk) {
    if (off + 2 > cb) {
        fOk = false;
        return 0;
    }
    return (uint16_t)(pb[off] | (pb[off + 1] << 8));
}

uint32_t Get32(const BYTE *pb, size_t cb, size_t off, bool &fOk) {
    if (off + 4 > cb) {
        fOk = false;
        return 0;
    }
    return (uint32_t)pb[off] | ((uint32_t)pb[off + 1] << 8) | ((uint32_t)pb[off + 2] << 16) |
           ((uint32_t)pb[off + 3] << 24);
}

// The fields of a colour-icon bitmap file header that decoding uses.
struct BitmapHeader {
    uint32_t offBits;
    LONG cx, cy;
    uint16_t cBits;
};

// Reads the "CI" bitmap file header at off; false when it is cut short,
// of another type or not of the 12-byte form.
bool ReadBitmapHeader(const BYTE *pb, size_t cb, size_t off, BitmapHeader &bh) {
    bool fOk = true;
    if (Get16(pb, cb, off, fOk) != 0x4943 || !fOk) // "CI"
        return false;
    bh.offBits = Get32(pb, cb, off + 10, fOk);
    uint32_t cbFix = Get32(pb, cb, off + 14, fOk);
    bh.cx = Get16(pb, cb, off + 18, fOk);
    bh.cy = Get16(pb, cb, off + 20, fOk);
    bh.cBits = Get16(pb, cb, off + 24, fOk);
    return fOk && cbFix == 12;
}

// Decodes a colour icon from a bitmap-array file: its first element's AND/XOR
// mask bitmap and its colour bitmap. Pixels where the AND mask is set show
// the screen: they become transparent.
bool DecodeIcon(const BYTE *pb, size_t cb, PointerData &pd) {
    bool fOk = true;
    size_t off = 0;
    if (Get16(pb, cb, 0, fOk) == 0x4142) // "BA": skip the array header
        off = 14;
    BitmapHeader mask, colour;
    if (!fOk || !ReadBitmapHeader(pb, cb, off, mask) || mask.cBits != 1 || mask.cx <= 0 || mask.cy <= 0 ||
        mask.cy % 2)
        return false;
    size_t offColourHdr = off + 14 + 12 + 2 * 3;
    if (!ReadBitmapHeader(pb, cb, offColourHdr, colour) || colour.cBits != 4 || colour.cx != mask.cx ||
        colour.cy * 2 != mask.cy)
        return false;
    uint32_t offMask = mask.offBits, offColour = colour.offBits;
    LONG cx = colour.cx, cy = colour.cy, cyMask = mask.cy;
    size_t offTable = offColourHdr + 26;
    if (offTable + 16 * 3 > cb)
        return false;
    size_t cbMaskRow = (size_t)((cx + 31) / 32 * 4);
    size_t cbColourRow = (size_t)((cx * 4 + 31) / 32 * 4);
    if ((size_t)offMask + cbMaskRow * (size_t)cyMask > cb ||
        (size_t)offColour + cbColourRow * (size_t)cy > cb)
        return false;
    pd.cx = cx;
    pd.cy = cy;
    pd.argb.assign((size_t)(cx * cy), 0);
    for (LONG row = 0; row < cy; row++) { // bottom row first in the file
        const BYTE *pXor = pb + offMask + cbMaskRow * (size_t)row;
        const BYTE *pAnd = pb + offMask + cbMaskRow * (size_t)(row + cy);
        const BYTE *pCol = pb + offColour + cbColourRow * (size_t)row;
        for (LONG x = 0; x < cx; x++) {
            bool fAnd = (pAnd[x / 8] >> (7 - x % 8)) & 1;
            bool fXor = (pXor[x / 8] >> (7 - x % 8)) & 1;
            uint32_t argb = 0;
            if (!fAnd) {
                int idx = (x % 2 == 0) ? (pCol[x / 2] >> 4) : (pCol[x / 2] & 0x0F);
                const BYTE *pc = pb + offTable + (size_t)idx * 3; // blue, green, red
                argb = 0xFF000000u | ((uint32_t)pc[2] << 16) | ((uint32_t)pc[1] << 8) | pc[0];
            } else if (fXor) {
                argb = 0x80000000u; // inverts the screen: shown half dark
            }
            pd.argb[(size_t)((cy - 1 - row) * cx + x)] = argb;
        }
    }
    return true;
}

} // namespace

const PointerData *Pointer(HPOINTER hptr) {
    std::lock_guard<std::mutex> lk(gmPointers);
    auto it = gPointers.find(hptr);
    return it == gPointers.end() ? nullptr : &it->second;
}

void DestroyPointerOf(Window *pw) {
    if (pw->fOwnIcon && pw->hptrIcon) {
        WinDestroyPointer(pw->hptrIcon);
        pw->hptrIcon = 0;
        pw->fOwnIcon = false;
    }
}

} // namespace plat::core

using namespace plat::core;

BOOL PlatformAddPointer(const PTRRESOURCE *ppr) {
    if (!ppr || !ppr->pb)
        return FALSE;
    std::lock_guard<std::mutex> lk(gmPointerResources);
    gPointerResources[ppr->idPtr] = ppr;
    return TRUE;
}

HPOINTER WinLoadPointer(HWND, HMODULE, USHORT idres) {
    const PTRRESOURCE *ppr;
    {
        std::lock_guard<std::mutex> lk(gmPointerResources);
        auto it = gPointerResources.find(idres);
        if (it == gPointerResources.end())
            return NULLHANDLE;
        ppr = it->second;
    }
    PointerData pd;
    if (!DecodeIcon(ppr->pb, ppr->cb, pd))
        return NULLHANDLE;
    std::lock_guard<std::mutex> lk(gmPointers);
    HPOINTER hptr = gNextPointer++;
    gPointers.emplace(hptr, std::move(pd));
    return hptr;
}

BOOL WinDestroyPointer(HPOINTER hptr) {
    std::lock_guard<std::mutex> lk(gmPointers);
    return gPointers.erase(hptr) ? TRUE : FALSE;
}

namespace plat {

bool QueryPointerImage(HPOINTER hptr, LONG &cx, LONG &cy, std::vector<uint32_t> &argb) {
    std::lock_guard<std::mutex> lk(gmPointers);
    auto it = gPointers.find(hptr);
    if (it == gPointers.end())
        return false;
    cx = it->second.cx;
    cy = it->second.cy;
    argb = it->second.argb;
    return true;
}

} // namespace plat
