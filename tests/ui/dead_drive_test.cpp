// The main dialog on a machine one of whose drives never answers. The
// machine is made by tests/kernel/dead_mount.sh, which runs this test in
// it (elsewhere it is skipped): drive C: holds C:\CROOT.TXT, D: the files
// the script names, and E: is a FUSE file system whose every request
// waits for ever, until the test kills its process.
#include "fixture.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Items(HWND hwndList) {
    std::vector<std::string> v;
    LONG c = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < c; i++) {
        char sz[CCHMAXRESULT + 1] = {};
        WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
        v.push_back(sz);
    }
    return v;
}

bool FileHasText(const char *pszPath) {
    std::ifstream in(pszPath);
    return in.peek() != std::ifstream::traits_type::eof();
}

// The dialog opens with every drive of the mount table or of the folders
// given, the dead one included, without waiting on any; it searches the drives that answer while
// its worker waits on the dead one; Stop and Quit leave it responsive, and
// once the dead drive is gone the worker reports and Quit closes it.
TEST(DeadDrive, DialogOpensSearchesTheOtherDrivesAndClosesOnceTheDeadOneIsGone) {
    const char *pszAsked = getenv("PLOVIK_DEAD_ASKED");
    const char *pszPid = getenv("PLOVIK_DEAD_FS_PID");
    const char *pszFiles = getenv("PLOVIK_DRIVE_FILES");
    if (!pszAsked || !pszPid || !pszFiles)
        GTEST_SKIP() << "run by tests/kernel/dead_mount.sh in the machine it makes";
    const size_t cFiles = std::strtoul(pszFiles, nullptr, 10);
    ASSERT_TRUE(RegisterResources());
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
    plat::SetMessageBoxHandler([](const plat::MessageBoxCall &) { return (USHORT)MBID_OK; });
    // The same drives from the mount table, or given as folders as the
    // program's arguments give them: then the dead one is looked at first,
    // and must not hold the dialog.
    if (getenv("PLOVIK_DEAD_AS_FOLDERS")) {
        const PCSZ apszFolders[] = {"/", "/other", "/dead"};
        CHAR szError[256];
        ASSERT_EQ(PlatformUseFolderDrives(3, apszFolders, szError, sizeof szError), NO_ERROR) << szError;
    } else {
        plat::ResetDriveMap();
    }
    HWND hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDlgProc, NULLHANDLE, IDD_MAIN, nullptr);
    ASSERT_NE(hwndDlg, 0u);
    HWND hwndResults = WinWindowFromID(hwndDlg, IDL_RESULTS);
    EXPECT_EQ(Items(WinWindowFromID(hwndDlg, IDL_DRIVES)),
              (std::vector<std::string>{"[-C-]", "[-D-]", "[-E-]"}));

    plat::TypeText(WinWindowFromID(hwndDlg, IDE_PATTERN), "*.TXT");
    plat::Click(WinWindowFromID(hwndDlg, IDB_SEARCH));
    EXPECT_TRUE(plat::PumpUntil([&] { return Items(hwndResults).size() == cFiles + 1; }, 30000))
        << "C: and D: were not searched: " << Items(hwndResults).size() << " lines";
    EXPECT_TRUE(plat::PumpUntil([&] { return FileHasText(pszAsked); }, 30000)) << "E: was never asked";
    // The worker waits in the kernel; the dialog goes on answering.
    EXPECT_EQ(fSearching, 1);
    plat::Click(WinWindowFromID(hwndDlg, IDB_SEARCH)); // Stop
    EXPECT_EQ(fContinueSearch.load(), 0);
    // Copying a line of the dead drive, with its path and its file, asks
    // that drive nothing: the dialog's thread cannot be held by it.
    LONG iDead = fixture::InsertResultLine(hwndResults, "E:\\GONE.TXT");
    WinSendMsg(hwndResults, LM_SELECTITEM, MPFROMLONG(iDead), MPFROMSHORT(TRUE));
    LineMenuCommand(hwndDlg, IDM_COPYPATH);
    std::string copied;
    EXPECT_TRUE(plat::QueryClipboardText(copied));
    EXPECT_TRUE(copied.size() > 9 && copied.compare(copied.size() - 9, 9, "/GONE.TXT") == 0) << copied;
    WinSendMsg(hwndResults, LM_DELETEITEM, MPFROMLONG(iDead), MPVOID);
    plat::Click(WinWindowFromID(hwndDlg, IDB_QUIT));
    EXPECT_TRUE(WinIsWindowVisible(hwndDlg)) << "Quit closed the dialog before its worker reported";
    EXPECT_EQ(cWorkers, 1);

    ASSERT_EQ(kill((pid_t)std::strtol(pszPid, nullptr, 10), SIGKILL), 0);
    EXPECT_TRUE(plat::PumpUntil([&] { return !WinIsWindowVisible(hwndDlg); }, 30000))
        << "the dialog did not close once the dead drive was gone";
    EXPECT_EQ(cWorkers, 0);
    std::vector<std::string> lines = Items(hwndResults);
    EXPECT_EQ(lines.size(), cFiles + 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "C:\\CROOT.TXT"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &s) { return s[0] == 'D'; }),
              (long)cFiles);

    WinDestroyWindow(hwndDlg);
    plat::JoinAllThreads();
    plat::SetMessageBoxHandler(nullptr);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

} // namespace
