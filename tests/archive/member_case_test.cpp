// Members match as files match, through every lister: the table of names
// and patterns in member_case_table.h on ZIP, LZH, ARC and PAK archives and
// tars built byte by byte, and on 7Z, CAB and ISO archives that Debian's
// writers make of files of those names; both rules. RAR is in newer_test.
#include "archive_fixture.h"
#include "fixture.h"
#include "member_case_table.h"

#include <set>

namespace {

using fixture::HaveTool;
using fixture::RunQuiet;
using mc::Set;

typedef VOID (*PFNLISTNEWER)(PCSZ, PCSZ, HWND);

class MemberCase : public fx::ListerTest {
  protected:
    // A listing by one of the listers of the old kinds.
    std::function<std::vector<std::string>(const std::string &, PCSZ)> Lister(fx::Kind kind) {
        return
            [this, kind](const std::string &path, PCSZ pszPattern) { return List(kind, path, pszPattern); };
    }
    // A listing by a lister of the newer kinds.
    std::function<std::vector<std::string>(const std::string &, PCSZ)> NewerLister(PFNLISTNEWER pfnList) {
        return [this, pfnList](const std::string &path, PCSZ pszPattern) {
            WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
            pfnList(pszPattern, path.c_str(), hwndResults_);
            return Lines();
        };
    }
    // An archive a writer makes of empty files of the table's names.
    std::function<std::string(const mc::Names &)> Written(const std::string &ext, const std::string &cmd) {
        return [this, ext, cmd](const mc::Names &names) {
            std::string src = dir_.Root() + "/src-" + names.pszSet;
            std::string files;
            for (const std::string &name : names.stored) {
                EXPECT_TRUE(fx::WriteFile(src + "/" + name, "x"));
                files += " '" + name + "'";
            }
            std::string archive = std::string("W-") + names.pszSet + "." + ext;
            std::string line =
                "cd '" + src + "' && LC_ALL=C.UTF-8 " + cmd + " '" + HostPath(archive) + "'" + files;
            return RunQuiet(line) ? "C:\\" + archive : std::string();
        };
    }
    const std::vector<Set> kEvery = {Set::Ascii, Set::Utf8, Set::Cp437, Set::Cp866, Set::Cp932};
    const std::vector<Set> kNoVote = {Set::Ascii, Set::Utf8, Set::Cp437};
    const std::vector<Set> kUnicode = {Set::Ascii, Set::Utf8};
};

TEST_F(MemberCase, ZipMembersMatchAsFilesOrExactly) {
    mc::ExpectTable({"ZIP", kEvery,
                     [this](const mc::Names &names) {
                         std::vector<fx::ZipMember> members;
                         for (const std::string &name : names.stored)
                             members.push_back({name, "x"});
                         return Put(std::string("Z-") + names.pszSet + ".ZIP", fx::ZipArchive(members));
                     },
                     Lister(fx::Kind::Zip), "/"});
}

TEST_F(MemberCase, LzhMembersMatchAsFilesOrExactly) {
    mc::ExpectTable({"LZH", kEvery,
                     [this](const mc::Names &names) {
                         fx::Bytes archive;
                         for (size_t i = 0; i < names.stored.size(); i++)
                             archive += i % 2 == 0 ? fx::LzhLevel0({names.stored[i], "x"})
                                                   : fx::LzhLevel2({names.stored[i], "x"});
                         return Put(std::string("L-") + names.pszSet + ".LZH", archive + fx::Bytes(1, '\0'));
                     },
                     Lister(fx::Kind::Lzh), ""});
}

TEST_F(MemberCase, ArcAndPakMembersMatchAsFilesOrExactly) {
    for (const char *pszExt : {"ARC", "PAK"}) {
        mc::ExpectTable({pszExt, kNoVote,
                         [this, pszExt](const mc::Names &names) {
                             fx::Bytes archive;
                             for (const std::string &name : names.stored)
                                 archive += fx::ArcRecord(2, name, "x");
                             return Put(std::string("A-") + names.pszSet + "." + pszExt,
                                        archive + fx::ArcEnd());
                         },
                         Lister(fx::Kind::Arc), ""});
    }
}

TEST_F(MemberCase, TarMembersMatchAsFilesOrExactly) {
    mc::ExpectTable({"TAR", kNoVote,
                     [this](const mc::Names &names) {
                         fx::Bytes archive;
                         for (const std::string &name : names.stored)
                             archive += fx::TarMember(name, "x");
                         return Put(std::string("T-") + names.pszSet + ".TAR", archive + fx::TarEnd());
                     },
                     NewerLister(ListTarArchive), ""});
}

TEST_F(MemberCase, SevenZipCabAndIsoMembersMatchAsFilesOrExactly) {
    if (!HaveTool("7z") || !HaveTool("gcab") || !HaveTool("xorriso"))
        GTEST_SKIP() << "7z, gcab or xorriso is not installed";
    mc::ExpectTable({"7Z", kUnicode, Written("7Z", "7z a -bd"), NewerLister(List7zArchive), ""});
    mc::ExpectTable({"CAB", kUnicode, Written("CAB", "gcab -c"), NewerLister(ListCabArchive), ""});
    // The writer takes a folder: the files' one, with Rock Ridge names.
    mc::ExpectTable({"ISO", kUnicode, Written("ISO", "xorriso -as mkisofs -quiet -R -J -o"),
                     NewerLister(ListIsoArchive), ""});
}

} // namespace
