// Arbitrary bytes named .LZH through the real lister.
#include "archive_internal.h"
#include "lister_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    static fuzz::Listing listing;
    listing.Run(pb, cb, "FUZZ.LZH", ListLzhArchive);
    return 0;
}
