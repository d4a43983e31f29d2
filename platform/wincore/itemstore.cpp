// Text storage of list boxes in blocks mapped from the system.
#include "wincore.h"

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

bool ItemStore::Store(const char *psz, size_t cch, uint32_t &ref) {
    size_t cb = cch + 1;
    if (cb > kChunk)
        return false;
    if (chunks_.empty() || used_ + cb > kChunk) {
        if (chunks_.size() == kMaxChunks)
            return false;
        try {
            chunks_.reserve(chunks_.size() + 1);
        } catch (const std::bad_alloc &) {
            return false;
        }
        // A list that has filled a chunk is taking many items: its next
        // chunks are faulted in by one call rather than page by page.
        void *pv = MapBlock(kChunk, !chunks_.empty());
        if (!pv)
            return false;
        chunks_.push_back(Chunk(static_cast<char *>(pv)));
        used_ = 0;
    }
    ref = (uint32_t)(((chunks_.size() - 1) << kOffsetBits) | used_);
    char *pch = chunks_.back().get() + used_;
    std::memcpy(pch, psz, cch);
    pch[cch] = 0;
    used_ += cb;
    return true;
}

bool ItemStore::Append(const char *psz, size_t cch) {
    return Insert(Count(), psz, cch);
}

bool ItemStore::Insert(long index, const char *psz, size_t cch) {
    cch = std::min<size_t>(cch, 0xFFFF);
    uint32_t ref;
    if (!Store(psz, cch, ref))
        return false;
    try {
        refs_.insert(refs_.begin() + index, ref);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool ItemStore::Set(long index, const char *psz, size_t cch) {
    cch = std::min<size_t>(cch, 0xFFFF);
    uint32_t ref;
    if (!Store(psz, cch, ref))
        return false;
    refs_[(size_t)index] = ref;
    return true;
}

void ItemStore::Erase(long index) {
    refs_.erase(refs_.begin() + index);
}

void ItemStore::Clear() {
    chunks_.clear();
    refs_.clear();
    refs_.shrink_to_fit();
    used_ = kChunk;
}

const char *ItemStore::Text(long index) const {
    uint32_t ref = refs_[(size_t)index];
    return chunks_[ref >> kOffsetBits].get() + (ref & (kChunk - 1));
}

size_t ItemStore::Bytes() const {
    return chunks_.size() * kChunk + refs_.capacity() * sizeof(uint32_t);
}

} // namespace plat::core
