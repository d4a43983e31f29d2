// What the searches of a process keep of the directories and archives
// they read, for the next search to answer from once it has checked it.
#include "kernel_internal.h"

#include <atomic>

namespace plat::kernel {
namespace {

std::atomic<bool> gfKeep{false};
std::atomic<bool> gfValidate{true};
std::atomic<long> gnsGrain{1};

} // namespace

void SetKeptValidation(bool fValidate) {
    gfValidate = fValidate;
}

void SetKeptStampGrain(long nsGrain) {
    gnsGrain = nsGrain > 0 ? nsGrain : 1;
}

KeptSize QueryKept() {
    return KeptSize();
}

} // namespace plat::kernel

VOID DosSetFindKeep(BOOL fKeep) {
    plat::kernel::gfKeep = fKeep != FALSE;
}
