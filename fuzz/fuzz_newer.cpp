// Arbitrary bytes through the lister of the newer kinds, as each of its
// five formats: a 7Z seed also meets the tar, CAB, ISO and RAR readers.
#include "archive_internal.h"
#include "lister_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    static fuzz::Listing listing;
    static const struct {
        const char *pszName;
        void (*pfnList)(PCSZ, PCSZ, HWND);
    } aKinds[] = {{"FUZZ.7Z", List7zArchive},
                  {"FUZZ.RAR", ListRarArchive},
                  {"FUZZ.CAB", ListCabArchive},
                  {"FUZZ.ISO", ListIsoArchive},
                  {"FUZZ.TAR", ListTarArchive}};
    for (const auto &k : aKinds)
        listing.Run(pb, cb, k.pszName, k.pfnList);
    return 0;
}
