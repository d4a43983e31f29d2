// Text storage of list boxes: front-coded blocks in chunks mapped from the
// system.
//
// An item is its header, the length it shares with the item before it and
// the length of its own characters, each seven bits a byte, low bits first,
// the high bit set on every byte but the last; then its own characters. A
// block is its items back to back, the first sharing nothing, so that each
// block reads alone; its reference packs its chunk's number above
// kOffsetBits and its offset in the chunk below. Bytes are only ever
// allotted at the end of the last chunk: the one block that ends there
// grows and shrinks in place, any other is written anew at the end, and
// the bytes it leaves behind are garbage until Compact.
#include "wincore.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace plat::core {

void *MapBlock(size_t cb, bool fPopulate) {
    int flMap = MAP_PRIVATE | MAP_ANONYMOUS | (fPopulate ? MAP_POPULATE : 0);
    void *pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE, flMap, -1, 0);
    return pv == MAP_FAILED ? nullptr : pv;
}

void UnmapBlock(void *pv, size_t cb) {
    munmap(pv, cb);
}

namespace {

// The bytes one length of an item's header takes.
size_t VarSize(size_t n) {
    return n < 0x80 ? 1 : n < 0x4000 ? 2 : 3;
}

char *PutVar(char *pch, size_t n) {
    while (n >= 0x80) {
        *pch++ = (char)(0x80 | (n & 0x7F));
        n >>= 7;
    }
    *pch++ = (char)n;
    return pch;
}

const char *GetVar(const char *pch, size_t *pn) {
    size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        unsigned char b = (unsigned char)*pch++;
        n |= (size_t)(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    *pn = n;
    return pch;
}

// How many of their first cchMax characters two texts share, compared a
// word at a time: on a little-endian machine the lowest differing bit of
// two words is in their first differing character.
size_t SharedLength(const char *pchA, const char *pchB, size_t cchMax) {
    size_t cch = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; cch + 8 <= cchMax; cch += 8) {
            uint64_t a, b;
            std::memcpy(&a, pchA + cch, 8);
            std::memcpy(&b, pchB + cch, 8);
            if (a != b)
                return cch + (size_t)std::countr_zero(a ^ b) / 8;
        }
    }
    while (cch < cchMax && pchA[cch] == pchB[cch])
        cch++;
    return cch;
}

size_t SharedLength(const std::string &a, const std::string &b) {
    return SharedLength(a.data(), b.data(), std::min(a.size(), b.size()));
}

// Room for one more element, growing by half so that appends stay cheap;
// false when there is no memory for it.
template <class V> bool RoomForOne(V &v) {
    if (v.size() < v.capacity())
        return true;
    try {
        v.reserve(v.size() + v.size() / 2 + 16);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

char *PutItem(char *pch, size_t cchShared, const char *pchOwn, size_t cchOwn) {
    pch = PutVar(pch, cchShared);
    pch = PutVar(pch, cchOwn);
    std::memcpy(pch, pchOwn, cchOwn);
    return pch + cchOwn;
}

} // namespace

// Room for cb bytes at the end of the storage, in a new chunk when the
// last one has too little; null when the system refuses.
char *ItemStore::Allot(size_t cb, uint32_t *pref) {
    if (chunks_.empty() || kChunk - used_ < cb) {
        if (chunks_.size() == kMaxChunks || !RoomForOne(chunks_))
            return nullptr;
        // A list that has filled a chunk is taking many items: its next
        // chunks are faulted in by one call rather than page by page.
        void *pv = MapBlock(kChunk, !chunks_.empty());
        if (!pv)
            return nullptr;
        chunks_.push_back(Chunk(static_cast<char *>(pv)));
        used_ = 0;
    }
    *pref = (uint32_t)(((chunks_.size() - 1) << kOffsetBits) | used_);
    char *pch = chunks_.back().get() + used_;
    used_ += cb;
    return pch;
}

// The block holding an item; painting and measuring walk the list in
// order, so the block found last or the one after it is tried first.
size_t ItemStore::FindBlock(long index) const {
    size_t iHint = iHint_.load(std::memory_order_relaxed);
    for (size_t i = iHint; i < iHint + 2 && i < blocks_.size(); i++) {
        const Block &blk = blocks_[i];
        if (index >= (long)blk.iFirst && index < (long)(blk.iFirst + blk.c)) {
            iHint_.store(i, std::memory_order_relaxed);
            return i;
        }
    }
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                               [](long i, const Block &blk) { return i < (long)blk.iFirst; });
    size_t iBlock = (size_t)(it - blocks_.begin()) - 1;
    iHint_.store(iBlock, std::memory_order_relaxed);
    return iBlock;
}

// Reads the headers of a block's first cEntries items.
void ItemStore::Parse(const Block &blk, size_t cEntries, Entry *ae) const {
    char *pch = Data(blk);
    for (size_t i = 0; i < cEntries; i++) {
        ae[i].pchHead = pch;
        pch = const_cast<char *>(GetVar(pch, &ae[i].cchShared));
        pch = const_cast<char *>(GetVar(pch, &ae[i].cchOwn));
        ae[i].pchOwn = pch;
        pch += ae[i].cchOwn;
    }
}

// Every text of a block. Throws std::bad_alloc.
void ItemStore::Decode(size_t iBlock, std::vector<std::string> &texts) const {
    const Block &blk = blocks_[iBlock];
    Entry ae[kBlockItems];
    Parse(blk, blk.c, ae);
    texts.reserve(blk.c + 1);
    for (size_t i = 0; i < blk.c; i++) {
        std::string text = i ? texts.back().substr(0, ae[i].cchShared) : std::string();
        text.append(ae[i].pchOwn, ae[i].cchOwn);
        texts.push_back(std::move(text));
    }
}

// Replaces block iBlock by the texts, in as many blocks as they need,
// written at the end of the storage. False, the list unchanged, when
// there is no room. Throws std::bad_alloc.
bool ItemStore::Rewrite(size_t iBlock, const std::vector<std::string> &texts) {
    size_t cTexts = texts.size();
    size_t cBlocks = (cTexts + kBlockItems - 1) / kBlockItems;
    size_t cPerBlock = cBlocks ? (cTexts + cBlocks - 1) / cBlocks : 0;
    std::vector<Block> fresh;
    fresh.reserve(cBlocks);
    Block old = blocks_[iBlock];
    size_t cbFresh = 0;
    for (size_t iText = 0; iText < cTexts;) {
        // As many texts as fit the block, its first one whole.
        size_t cb = 0, iEnd = iText;
        while (iEnd < cTexts && iEnd - iText < cPerBlock && cb < kBlockBytes) {
            size_t cchShared = iEnd > iText ? SharedLength(texts[iEnd - 1], texts[iEnd]) : 0;
            size_t cchOwn = texts[iEnd].size() - cchShared;
            cb += VarSize(cchShared) + VarSize(cchOwn) + cchOwn;
            iEnd++;
        }
        Block blk = {0, (uint32_t)cb, (uint32_t)(old.iFirst + iText), (uint32_t)(iEnd - iText)};
        char *pch = Allot(cb, &blk.ref);
        if (!pch) {
            cbGarbage_ += cbFresh;
            return false;
        }
        for (size_t i = iText; i < iEnd; i++) {
            size_t cchShared = i > iText ? SharedLength(texts[i - 1], texts[i]) : 0;
            pch = PutItem(pch, cchShared, texts[i].data() + cchShared, texts[i].size() - cchShared);
        }
        cbFresh += cb;
        fresh.push_back(blk);
        iText = iEnd;
    }
    // Nothing can fail once the blocks are being replaced.
    try {
        if (blocks_.size() + fresh.size() > blocks_.capacity())
            blocks_.reserve(blocks_.size() + std::max(fresh.size(), blocks_.size() / 2 + 16));
    } catch (const std::bad_alloc &) {
        cbGarbage_ += cbFresh;
        return false;
    }
    if (iBlock + 1 == blocks_.size())
        fLastValid_ = false;
    blocks_.erase(blocks_.begin() + (long)iBlock);
    blocks_.insert(blocks_.begin() + (long)iBlock, fresh.begin(), fresh.end());
    long cDelta = (long)cTexts - (long)old.c;
    for (size_t i = iBlock + fresh.size(); i < blocks_.size(); i++)
        blocks_[i].iFirst = (uint32_t)((long)blocks_[i].iFirst + cDelta);
    count_ += cDelta;
    cbLive_ = cbLive_ + cbFresh - old.cb;
    cbGarbage_ += old.cb;
    if (cbGarbage_ > kChunk && cbGarbage_ > cbLive_)
        Compact();
    return true;
}

// Whether a block's bytes are the last the storage holds: in the last
// chunk, up to where its used bytes end. Only such a block changes its
// size in place.
bool ItemStore::EndsStorage(const Block &blk) const {
    return (blk.ref >> kOffsetBits) + 1 == chunks_.size() && (blk.ref & (kChunk - 1)) + blk.cb == used_;
}

// Whether the next append may go at the end of the last block: it is
// not full, ends where the storage ends and its last text is at hand.
bool ItemStore::TailTakesMore() {
    if (blocks_.empty())
        return false;
    const Block &blk = blocks_.back();
    if (blk.c >= kBlockItems || blk.cb >= kBlockBytes || !EndsStorage(blk))
        return false;
    if (!fLastValid_) {
        try {
            last_ = Text(count_ - 1);
            fLastValid_ = true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

// Appends a text of cch characters (cut to kcchMaxText).
bool ItemStore::AppendText(const char *pch, size_t cch) {
    cch = std::min(cch, kcchMaxText);
    bool fExtend = TailTakesMore();
    size_t cchShared = fExtend ? SharedLength(pch, last_.data(), std::min(last_.size(), cch)) : 0;
    size_t cchOwn = cch - cchShared;
    size_t cb = VarSize(cchShared) + VarSize(cchOwn) + cchOwn;
    if (fExtend && kChunk - used_ < cb) {
        // The chunk is full: a new block begins in the next one.
        fExtend = false;
        cchOwn += cchShared;
        cchShared = 0;
        cb = VarSize(0) + VarSize(cchOwn) + cchOwn;
    }
    if (!fExtend) {
        uint32_t ref;
        if (!RoomForOne(blocks_) || !Allot(cb, &ref))
            return false;
        // The item's bytes are counted in below, as for an extended block.
        used_ -= cb;
        blocks_.push_back(Block{ref, 0, (uint32_t)count_, 0});
    }
    Block &blk = blocks_.back();
    PutItem(Data(blk) + blk.cb, cchShared, pch + cchShared, cchOwn);
    used_ += cb;
    blk.cb += (uint32_t)cb;
    blk.c++;
    count_++;
    cbLive_ += cb;
    try {
        last_.resize(cchShared);
        last_.append(pch + cchShared, cchOwn);
        fLastValid_ = true;
    } catch (const std::bad_alloc &) {
        fLastValid_ = false;
    }
    return true;
}

bool ItemStore::KeepTexts(bool fKeep) {
    if (count_ != 0)
        return false;
    fTexts_ = fKeep;
    return true;
}

bool ItemStore::Append(const char *psz, size_t *pcch) {
    *pcch = strnlen(psz, kcchMaxText);
    if (!fTexts_) {
        count_++;
        return true;
    }
    return AppendText(psz, *pcch);
}

bool ItemStore::Insert(long index, const char *pch, size_t cch) {
    if (!fTexts_) {
        count_++;
        return true;
    }
    if (index >= count_)
        return AppendText(pch, cch);
    try {
        size_t iBlock = FindBlock(index);
        std::vector<std::string> texts;
        Decode(iBlock, texts);
        texts.insert(texts.begin() + (index - (long)blocks_[iBlock].iFirst),
                     std::string(pch, std::min(cch, kcchMaxText)));
        return Rewrite(iBlock, texts);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool ItemStore::Set(long index, const char *pch, size_t cch) {
    if (!fTexts_)
        return true;
    try {
        size_t iBlock = FindBlock(index);
        std::vector<std::string> texts;
        Decode(iBlock, texts);
        texts[(size_t)(index - (long)blocks_[iBlock].iFirst)].assign(pch, std::min(cch, kcchMaxText));
        return Rewrite(iBlock, texts);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Takes item i out of a block of two or more items by moving the bytes
// after it down; the bytes the block keeps. The next item takes over the
// characters it shared through the one removed, which never needs more
// room.
size_t ItemStore::CutItem(const Block &blk, size_t i) {
    Entry ae[kBlockItems];
    Parse(blk, blk.c, ae);
    char *pchBlock = Data(blk);
    char *pchItem = ae[i].pchHead;
    if (i + 1 == blk.c)
        return (size_t)(pchItem - pchBlock);
    // The next item shares less, and its own part begins with the
    // characters of this one's own part it shared: moved down first, they
    // never reach the bytes still to be moved.
    const Entry &next = ae[i + 1];
    size_t cchShared = std::min(ae[i].cchShared, next.cchShared);
    size_t cchTaken = next.cchShared - cchShared;
    size_t cchOwn = next.cchOwn + cchTaken;
    size_t cbHead = VarSize(cchShared) + VarSize(cchOwn);
    const char *pchRest = next.pchOwn + next.cchOwn;
    const char *pchEnd = pchBlock + blk.cb;
    std::memmove(pchItem + cbHead, ae[i].pchOwn, cchTaken);
    std::memmove(pchItem + cbHead + cchTaken, next.pchOwn, next.cchOwn);
    std::memmove(pchItem + cbHead + cchOwn, pchRest, (size_t)(pchEnd - pchRest));
    PutVar(PutVar(pchItem, cchShared), cchOwn);
    return (size_t)(pchItem + cbHead + cchOwn + (pchEnd - pchRest) - pchBlock);
}

// Removes an item in place: a block of one goes, any other is cut where it
// lies and gives the bytes it no longer needs back to the end of the
// storage when it ends there.
void ItemStore::Erase(long index) {
    if (!fTexts_) {
        count_--;
        return;
    }
    size_t iBlock = FindBlock(index);
    Block &blk = blocks_[iBlock];
    size_t i = (size_t)(index - (long)blk.iFirst);
    // The text kept for the next append goes with the list's last item.
    if (iBlock + 1 == blocks_.size() && i + 1 == blk.c)
        fLastValid_ = false;
    size_t cbFreed;
    if (blk.c == 1) {
        cbFreed = blk.cb;
        cbGarbage_ += cbFreed;
        blocks_.erase(blocks_.begin() + (long)iBlock);
    } else {
        size_t cbLeft = CutItem(blk, i);
        cbFreed = blk.cb - cbLeft;
        if (EndsStorage(blk))
            used_ -= cbFreed;
        else
            cbGarbage_ += cbFreed;
        blk.cb = (uint32_t)cbLeft;
        blk.c--;
        iBlock++;
    }
    for (size_t j = iBlock; j < blocks_.size(); j++)
        blocks_[j].iFirst--;
    count_--;
    cbLive_ -= cbFreed;
    if (cbGarbage_ > kChunk && cbGarbage_ > cbLive_)
        Compact();
}

void ItemStore::Clear() {
    chunks_.clear();
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = kChunk;
    count_ = 0;
    cbLive_ = 0;
    cbGarbage_ = 0;
    last_.clear();
    last_.shrink_to_fit();
    fLastValid_ = false;
    iHint_.store(0, std::memory_order_relaxed);
}

size_t ItemStore::Length(long index) const {
    if (!fTexts_)
        return 0;
    const Block &blk = blocks_[FindBlock(index)];
    size_t i = (size_t)(index - (long)blk.iFirst);
    Entry ae[kBlockItems];
    Parse(blk, i + 1, ae);
    return ae[i].cchShared + ae[i].cchOwn;
}

// Fills the text from its end: each earlier item of the block gives the
// characters before those already placed, so each is copied once.
size_t ItemStore::CopyText(long index, char *pch, size_t cchBuf) const {
    if (cchBuf == 0)
        return 0;
    if (!fTexts_) {
        pch[0] = 0;
        return 0;
    }
    const Block &blk = blocks_[FindBlock(index)];
    size_t iItem = (size_t)(index - (long)blk.iFirst);
    Entry ae[kBlockItems];
    Parse(blk, iItem + 1, ae);
    size_t cch = std::min(ae[iItem].cchShared + ae[iItem].cchOwn, cchBuf - 1);
    size_t ichEnd = cch;
    for (size_t i = iItem + 1; ichEnd > 0 && i-- > 0;) {
        size_t ichFrom = ae[i].cchShared;
        if (ichFrom < ichEnd) {
            std::memcpy(pch + ichFrom, ae[i].pchOwn, ichEnd - ichFrom);
            ichEnd = ichFrom;
        }
    }
    pch[cch] = 0;
    return cch;
}

std::string ItemStore::Text(long index) const {
    std::string text(Length(index), '\0');
    CopyText(index, text.data(), text.size() + 1);
    return text;
}

size_t ItemStore::Bytes() const {
    return chunks_.size() * kChunk + blocks_.capacity() * sizeof(Block);
}

// Copies the blocks into fresh chunks when rewrites have left more bytes
// behind than the blocks hold; nothing changes when there is no room.
void ItemStore::Compact() {
    std::vector<Chunk> fresh;
    std::vector<uint32_t> refs;
    size_t cbUsed = kChunk;
    try {
        refs.reserve(blocks_.size());
        for (const Block &blk : blocks_) {
            if (kChunk - cbUsed < blk.cb) {
                if (!RoomForOne(fresh))
                    return;
                void *pv = MapBlock(kChunk, true);
                if (!pv)
                    return;
                fresh.push_back(Chunk(static_cast<char *>(pv)));
                cbUsed = 0;
            }
            std::memcpy(fresh.back().get() + cbUsed, Data(blk), blk.cb);
            refs.push_back((uint32_t)(((fresh.size() - 1) << kOffsetBits) | cbUsed));
            cbUsed += blk.cb;
        }
    } catch (const std::bad_alloc &) {
        return;
    }
    for (size_t i = 0; i < blocks_.size(); i++)
        blocks_[i].ref = refs[i];
    chunks_.swap(fresh);
    used_ = cbUsed;
    cbGarbage_ = 0;
}

} // namespace plat::core
