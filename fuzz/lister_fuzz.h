// Shared by the lister targets: the bytes become a file on a drive, and the
// real lister reads it through the platform's buffered reading.
#ifndef PLOVIK_LISTER_FUZZ_H
#define PLOVIK_LISTER_FUZZ_H

#include "platform.h"
#include "seams.h"
#include "search.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

struct Listing {
    HAB hab = 0;
    HMQ hmq = 0;
    HWND hwndList = 0;
    std::string dir;

    Listing() {
        char szDir[] = "/tmp/plovik-fuzz-XXXXXX";
        if (!mkdtemp(szDir))
            std::abort();
        dir = szDir;
        plat::SetDriveMap({{'C', dir}});
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        hwndList =
            WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, "", 0, 0, 0, 0, 0, 0, 0, IDL_RESULTS, nullptr, nullptr);
        plat::SetMessageBoxHandler([](const plat::MessageBoxCall &) { return (USHORT)MBID_OK; });
    }

    // Writes the bytes as C:\<name> and runs the lister over them.
    void Run(const uint8_t *pb, size_t cb, const char *pszName, void (*pfnList)(PCSZ, PCSZ, HWND)) {
        std::string host = dir + "/" + pszName;
        FILE *pf = std::fopen(host.c_str(), "wb");
        if (!pf)
            std::abort();
        if (cb)
            std::fwrite(pb, 1, cb, pf);
        std::fclose(pf);
        fContinueSearch = 1;
        std::string path = std::string("C:\\") + pszName;
        // Once with the lines in a batch, as a search's walk hands them on.
        OpenResultBatch(hwndList);
        pfnList("*.*", path.c_str(), hwndList);
        CloseResultBatch();
        pfnList("*.T?T", path.c_str(), hwndList);
        WinSendMsg(hwndList, LM_DELETEALL, nullptr, nullptr);
        std::remove(host.c_str());
    }
};

} // namespace fuzz

#endif
