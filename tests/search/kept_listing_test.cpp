// A repeat search in one process answers from the folders the last one
// kept, and still sees every change: a folder changed since is read again.
#include "fixture.h"
#include "kernel_internal.h"
#include "temp_tree.h"
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <gtest/gtest.h>
namespace {
// Searches temporary trees mapped as drives and counts the lines found, to show when kept folders
// answer and when the disk is read again. This helper sets the access and modification times of a
// folder and its subfolders an hour back, leaving files alone; it must run after files are added,
// as adding one updates its folder's time.
void Age(const std::string &root) {
    struct timespec ats[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_directory())
            utimensat(AT_FDCWD, e.path().c_str(), ats, 0);
    utimensat(AT_FDCWD, root.c_str(), ats, 0);
}
// Each call opens a new window, so only process-wide state carries over between searches. Sorting
// lets two results be compared whatever their order.
std::vector<std::string> SearchLines(const std::string &pattern) {
    fixture::SearchWindow w;
    w.SetPattern(pattern);
    w.SelectDrives("C");
    w.Search();
    auto l = w.Lines();
    std::sort(l.begin(), l.end());
    return l;
}
TEST(KeptListings, ARepeatSearchAnswersFromWhatWasKeptAndSeesWhatChanged) {
    fixture::TempTree tree;
    for (int i = 0; i < 20; i++)
        tree.File("D" + std::to_string(i) + "/E/F" + std::to_string(i) + ".TXT");
    Age(tree.Root());
    fixture::DriveMap map({{'C', tree.Root()}});
    plat::kernel::SetKeptTrustAfter(0);
    DosSetFindKeep(TRUE);
    auto a = SearchLines("*.TXT");
    EXPECT_EQ(a.size(), 20u);
    auto k = plat::kernel::QueryKept();
    // The root, 20 D folders and 20 E folders make 41.
    EXPECT_GT(k.cFolders, 40u);
    auto b = SearchLines("*.TXT");
    EXPECT_EQ(a, b);
    tree.File("D3/E/NEW.TXT");
    Age(tree.Root() + "/D3");
    auto c = SearchLines("*.TXT");
    EXPECT_EQ(c.size(), 21u);
    // With validation off, NEW2.TXT must stay unseen and the count remain 21, which proves that
    // kept folders really answer. Switching it on again brings 22.
    plat::kernel::SetKeptValidation(false);
    tree.File("D4/E/NEW2.TXT");
    Age(tree.Root() + "/D4");
    auto d = SearchLines("*.TXT");
    EXPECT_EQ(d.size(), 21u) << "trusted unchecked, the kept folder hides the new file";
    plat::kernel::SetKeptValidation(true);
    auto e = SearchLines("*.TXT");
    EXPECT_EQ(e.size(), 22u);
    // These settings outlive the test's objects, so they are changed back by hand.
    DosSetFindKeep(FALSE);
    plat::kernel::SetKeptTrustAfter(-1);
}
} // namespace
namespace {
TEST(KeptListings, ADriveMountedInAnotherIsSearchedWhenTheOtherWasKept) {
    fixture::TempTree t1, t2;
    t1.File("CROOT.TXT");
    for (int i = 0; i < 50; i++)
        t2.File("F" + std::to_string(i) + ".TXT");
    fixture::DriveMap map({{'C', t1.Root()}, {'D', t2.Root()}});
    DosSetFindKeep(TRUE);
    fixture::SearchWindow w;
    w.SetPattern("*.TXT");
    w.SelectDrives("CD");
    w.Search();
    // One file on C and 50 on D.
    EXPECT_EQ(w.Lines().size(), 51u);
    DosSetFindKeep(FALSE);
}
} // namespace
