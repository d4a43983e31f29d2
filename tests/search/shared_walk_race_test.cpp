// A search of five workers sharing one traversal over a tree that another
// thread changes while it runs: folders renamed, deleted, replaced by links
// to a folder off the drive, and (as root) bind mounts of that folder made
// on folders of the tree. The search ends, names nothing off the drive, and
// every line names an entry the tree held at some moment.
#include "archive_fixture.h"
#include "fixture.h"
#include "mount_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kGroups = 40;
constexpr int kLeaves = 50;
constexpr int kRounds = 4;
constexpr int kMaxChanges = 600;

// The members of every archive of the tree; the outside tree's archive
// holds SECRET.TXT.
const char *const kMembers[] = {"M.TXT", "SUB/N.TXT"};

using fixture::Mounts;
using fixture::OwnMountNamespace;
using fixture::SplitLine;

// What the changing thread may do to a folder of the tree.
enum Change : unsigned { kRename = 1, kDelete = 2, kLinkOut = 4, kBindMount = 8 };

struct RaceCase {
    const char *pszName;
    unsigned flChanges;
};

const RaceCase kCases[] = {
    {"Renames", kRename},
    {"Deletes", kDelete},
    {"LinksOut", kLinkOut},
    {"BindMounts", kBindMount},
    {"EveryChange", kRename | kDelete | kLinkOut | kBindMount},
};

// The case as test output names it.
void PrintTo(const RaceCase &c, std::ostream *pos) {
    *pos << c.pszName;
}

// The tree a round searches, what it held at any moment (paths relative to
// the drive's root, with "/"), and the thread that changes it.
class ChangingTree {
  public:
    ChangingTree(const fixture::TempTree &tree, const fixture::TempTree &outside, unsigned flChanges,
                 unsigned seed)
        : tree_(tree), outside_(outside), flChanges_(flChanges), rng_(seed) {}
    ~ChangingTree() { Stop(); }

    // T/Gnn/Fnn/F.TXT and T/Gnn/Fnn/SUB/S.TXT in every leaf, and one small
    // archive of ZIP, LZH or ARC in each by turns.
    void Make() {
        std::string lzh =
            fx::LzhLevel1({kMembers[0], "1"}) + fx::LzhLevel2({kMembers[1], "2"}) + std::string(1, '\0');
        std::string arc =
            fx::ArcRecord(2, kMembers[0], "1") + fx::ArcRecord(2, kMembers[1], "2") + fx::ArcEnd();
        std::string zip = fixture::ZipBytes({kMembers[0], kMembers[1]});
        const struct {
            const char *pszName;
            const std::string &bytes;
        } aArchives[] = {{"/A.ZIP", zip}, {"/A.LZH", lzh}, {"/A.ARC", arc}};
        for (int g = 0; g < kGroups; g++)
            for (int f = 0; f < kLeaves; f++) {
                char szLeaf[32];
                std::snprintf(szLeaf, sizeof szLeaf, "T/G%02d/F%02d", g, f);
                leaves_.push_back(szLeaf);
                Add(std::string(szLeaf) + "/F.TXT", "x");
                Add(std::string(szLeaf) + "/SUB/S.TXT", "y");
                const auto &archive = aArchives[(g * kLeaves + f) % 3];
                Add(std::string(szLeaf) + archive.pszName, archive.bytes);
            }
        std::shuffle(leaves_.begin(), leaves_.end(), rng_);
    }

    // Changes leaves, each once, until Stop or kMaxChanges.
    void Start() {
        thread_ = std::thread([this] {
            for (int i = 0; i < kMaxChanges && !fStop_ && !leaves_.empty(); i++) {
                std::string leaf = leaves_.back();
                leaves_.pop_back();
                ChangeLeaf(leaf);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    // Ends the changes and joins the thread.
    void Stop() {
        fStop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // Whether the tree held rel at some moment.
    bool Existed(const std::string &rel) const { return held_.Held(rel); }
    // How many changes of the kind were made.
    int Count(Change change) const { return acDone_[__builtin_ctz(change)]; }

  private:
    // Makes a file of the tree and records it.
    void Add(const std::string &rel, const std::string &bytes) {
        tree_.File(rel, bytes);
        held_.Add(rel);
    }

    // One change of those the case allows, picked at random.
    void ChangeLeaf(const std::string &leaf) {
        std::vector<Change> allowed;
        for (Change c : {kRename, kDelete, kLinkOut, kBindMount})
            if (flChanges_ & c)
                allowed.push_back(c);
        Change change = allowed[std::uniform_int_distribution<size_t>(0, allowed.size() - 1)(rng_)];
        std::string host = tree_.Path(leaf);
        bool fDone = false;
        std::error_code ec;
        switch (change) {
        case kRename: {
            // Into a group picked at random, under a name never used.
            char szTo[32];
            std::snprintf(szTo, sizeof szTo, "T/G%02d/R%04d", (int)(rng_() % kGroups), cRenames_++);
            held_.Move(leaf, szTo);
            fDone = rename(host.c_str(), tree_.Path(szTo).c_str()) == 0;
            break;
        }
        case kDelete:
            fDone = fs::remove_all(host, ec) > 0;
            break;
        case kLinkOut: {
            fs::remove_all(host, ec);
            // Half absolute, half relative: a relative link stays on the mount.
            std::string target = outside_.Path("SECRETS");
            if (rng_() % 2)
                target = fs::path(target).lexically_relative(fs::path(host).parent_path()).string();
            fDone = symlink(target.c_str(), host.c_str()) == 0;
            break;
        }
        case kBindMount:
            fDone = mounts_.Bind(outside_.Path("SECRETS"), host);
            break;
        }
        if (fDone)
            acDone_[__builtin_ctz(change)]++;
    }

    const fixture::TempTree &tree_;
    const fixture::TempTree &outside_;
    unsigned flChanges_;
    std::mt19937 rng_;
    std::vector<std::string> leaves_;
    fixture::PathsHeld held_;
    int cRenames_ = 0;
    int acDone_[4] = {};
    std::atomic<bool> fStop_{false};
    std::thread thread_;
    Mounts mounts_; // taken off in the destructor, after Stop
};

class SharedWalkRace : public ::testing::TestWithParam<RaceCase> {
  protected:
    void SetUp() override {
        // Before any walk: the mounts the test makes are seen by the walks.
        OwnMountNamespace();
        if ((GetParam().flChanges & ~kBindMount) == 0 && !OwnMountNamespace())
            GTEST_SKIP() << "bind mounts need root and a mount namespace";
        outside_.File("SECRETS/SECRET.TXT", "s");
        outside_.File("SECRETS/SUB/SECRET2.TXT", "s");
        outside_.File("SECRETS/SECRET.ZIP", fixture::ZipBytes({"SECRET.TXT"}));
        outside_.File("SECRETS/SECRET.LZH", fx::LzhLevel1({"SECRET.TXT", "s"}) + std::string(1, '\0'));
        outside_.File("SECRETS/SECRET.ARC", fx::ArcRecord(2, "SECRET.TXT", "s") + fx::ArcEnd());
    }
    void TearDown() override {
        fContinueSearch = 0;
        EXPECT_EQ(plat::LiveThreadCount(), 0);
        EXPECT_EQ(plat::OpenScanCount(), 0);
    }

    // Searches the tree as drive C: for "*.TXT", also in ZIP, LZH, ARC and
    // PAK archives (five workers), while the tree changes; the lines. A
    // search that does not end within the bound is stopped and waited for,
    // so that no worker outlives the tree, and fails the test.
    std::vector<std::string> SearchWhileChanging(const fixture::TempTree &tree, ChangingTree &changing) {
        fixture::DriveMap map({{'C', tree.Root()}});
        fixture::SearchWindow window;
        EXPECT_TRUE(map.Ok() && window.Ok());
        plat::SetMessageBoxHandler([](const plat::MessageBoxCall &) { return (USHORT)MBID_OK; });
        window.SetPattern("*.TXT");
        window.SelectDrives("C");
        window.SetCheck(IDC_ARCHIVES, true);
        window.SetCheck(IDR_ALSO, true);
        window.SelectKinds({"ZIP", "LZH", "ARC", "PAK"});
        changing.Start();
        StartSearch(window.Dlg());
        EXPECT_EQ(cWorkers, 5);
        bool fEnded = plat::PumpUntil([] { return cWorkers <= 0; }, 30000);
        changing.Stop();
        EXPECT_TRUE(fEnded) << "the search did not end";
        if (!fEnded) {
            fContinueSearch = 0;
            plat::PumpUntil([] { return cWorkers <= 0; }, 30000);
        }
        plat::JoinAllThreads();
        return window.Lines();
    }

    // Checks that every line names, on the drive, an entry that existed,
    // and nothing of the outside tree; counts the lines from where renamed
    // folders went and the error lines.
    void CheckLines(const std::vector<std::string> &lines, ChangingTree &changing) {
        EXPECT_FALSE(lines.empty());
        for (const std::string &line : lines) {
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
            std::string rel, member;
            SplitLine(line, rel, member);
            cMovedLines_ += rel.find("/R") != std::string::npos;
            if (line.compare(0, 3, "C:\\") != 0) {
                EXPECT_NE(line.find("File Error - "), std::string::npos) << line;
                cErrorLines_++;
                if (rel.empty())
                    continue;
            }
            EXPECT_TRUE(changing.Existed(rel)) << line << " names nothing that was on the drive";
            if (!member.empty()) {
                EXPECT_TRUE(member == "M.TXT" || member == "N.TXT") << line;
            }
        }
    }

    fixture::TempTree outside_;
    int cMovedLines_ = 0;
    int cErrorLines_ = 0;
};

// Each round a fresh tree, a search of five workers, and the changes made
// while it runs.
TEST_P(SharedWalkRace, FiveWorkersNameOnlyEntriesThatExistedOnTheDrive) {
    unsigned flChanges = GetParam().flChanges;
    if (!OwnMountNamespace())
        flChanges &= ~kBindMount;
    int acChanges[4] = {};
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        fixture::TempTree tree;
        // Its mounts are taken off when it goes, before the tree.
        ChangingTree changing(tree, outside_, flChanges, 1000u * round + flChanges);
        changing.Make();
        CheckLines(SearchWhileChanging(tree, changing), changing);
        for (Change c : {kRename, kDelete, kLinkOut, kBindMount})
            acChanges[__builtin_ctz(c)] += changing.Count(c);
    }
    std::printf("%s: %d renamed, %d deleted, %d linked out, %d bind mounts; %d lines from renamed folders, "
                "%d error lines\n",
                GetParam().pszName, acChanges[0], acChanges[1], acChanges[2], acChanges[3], cMovedLines_,
                cErrorLines_);
    for (Change c : {kRename, kDelete, kLinkOut, kBindMount})
        if (flChanges & c) {
            EXPECT_GT(acChanges[__builtin_ctz(c)], 0) << "a change of the case was never made";
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedWalkRace, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RaceCase> &p) {
                             return std::string(p.param.pszName);
                         });

} // namespace
