// What the searches of a process keep of the directories and archives
// they read, for the next search to answer from once it has checked it.
#include "kernel_internal.h"

#include <linux/magic.h>

#include <atomic>

namespace plat::kernel {
namespace {

std::atomic<bool> gfKeep{false};
std::atomic<bool> gfValidate{true};
std::atomic<long> gnsGrain{1};

} // namespace

bool KeepingFinds() {
    return gfKeep.load(std::memory_order_relaxed);
}

bool KeepableFileSystem(long fType) {
    constexpr long kFuse = 0x65735546;
    constexpr long kCifs = 0xFF534D42;
    constexpr long kSmb2 = 0xFE534D42;
    constexpr long kCeph = 0x00C36400;
    constexpr long kAfs = 0x5346414F;
    constexpr long k9p = 0x01021997;
    switch (fType) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case kFuse:
    case kCifs:
    case kSmb2:
    case kCeph:
    case kAfs:
    case k9p:
        return false;
    default:
        return true;
    }
}

void SetKeptValidation(bool fValidate) {
    gfValidate = fValidate;
}

bool KeptValidation() {
    return gfValidate.load(std::memory_order_relaxed);
}

void SetKeptStampGrain(long nsGrain) {
    gnsGrain = nsGrain > 0 ? nsGrain : 1;
}

KeptSize QueryKept() {
    KeptSize size;
    AddKeptArchiveSizes(size);
    return size;
}

} // namespace plat::kernel

VOID DosSetFindKeep(BOOL fKeep) {
    plat::kernel::gfKeep = fKeep != FALSE;
    if (!fKeep)
        plat::kernel::DropKeptArchives();
}
