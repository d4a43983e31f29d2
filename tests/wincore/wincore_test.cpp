// The headless window-system core: sends across threads, posts, loops,
// control classes and dialogs from templates.
#include "platform.h"
#include "seams.h"
#include "wincore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages a test window received, in order.
struct Log {
    std::vector<std::string> entries;
    // LogProc runs on the thread that owns the window, and some tests have such windows on two
    // threads, so adding and taking are both locked.
    std::mutex m;
    void Add(const std::string &s) {
        std::lock_guard<std::mutex> lk(m);
        entries.push_back(s);
    }
    // Moves the entries out while the lock is held and leaves the log empty, so each check sees
    // only what came since the one before.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lk(m);
        return std::move(entries);
    }
};
// Global because a window procedure is a plain function and cannot capture a test's variables.
// Tests share it, so SetUp empties it.
Log gLog;

// The messages and system commands a log names; others show as numbers.
struct Name {
    USHORT us;
    const char *psz;
};
// The # operator takes the argument as written, before any macro expansion, so the log shows
// WM_COMMAND and not its number.
#define NAME(id)                                                                                             \
    { id, #id }
const Name aMsgNames[] = {
    NAME(WM_COMMAND),     NAME(WM_SYSCOMMAND), NAME(WM_CLOSE),       NAME(WM_CONTROL),
    NAME(WM_MEASUREITEM), NAME(WM_INITDLG),    NAME(WM_MINMAXFRAME),
};
const Name aCommandNames[] = {NAME(SC_MINIMIZE), NAME(SC_RESTORE), NAME(SC_CLOSE)};
#undef NAME

// The array is passed by reference so that its length N is deduced and the loop needs no end
// marker.
template <size_t N> std::string NameOf(const Name (&aNames)[N], USHORT us, const char *pszFormat) {
    for (const Name &name : aNames)
        if (name.us == us)
            return name.psz;
    // A USHORT printed with "%04x" takes four digits and the terminator, which fits in the eight
    // bytes.
    char sz[8];
    std::snprintf(sz, sizeof sz, pszFormat, us);
    return sz;
}

// A log entry: the message's name and the two shorts of mp1 (a system
// command by its name), or the flags of a WM_MINMAXFRAME's position.
std::string Describe(USHORT msg, MPARAM mp1, MPARAM mp2) {
    (void)mp2;
    // Messages from WM_USER up are written relative to it, so WM_USER + 1 with the shorts 7 and 9
    // becomes "WM_USER+1 7 9".
    std::string name =
        msg >= WM_USER ? "WM_USER+" + std::to_string(msg - WM_USER) : NameOf(aMsgNames, msg, "%04x");
    char sz[64];
    if (msg == WM_MINMAXFRAME) {
        // Here mp1 is a pointer to a SWP, not a pair of shorts. Its flags are turned into text
        // while the message is still being handled, so the log holds no pointer.
        std::snprintf(sz, sizeof sz, " fs=%04x", ((PSWP)mp1)->fs);
    } else if (msg == WM_SYSCOMMAND) {
        name += " " + NameOf(aCommandNames, USHORT1FROMMP(mp1), "%04x");
        std::snprintf(sz, sizeof sz, " %d", (int)SHORT2FROMMP(mp1));
    } else {
        std::snprintf(sz, sizeof sz, " %d %d", (int)SHORT1FROMMP(mp1), (int)SHORT2FROMMP(mp1));
    }
    return name + sz;
}

// Logs the chosen messages before passing them on, because the default procedure may send further
// ones: SC_CLOSE has to stand in the log ahead of the WM_CLOSE it leads to. Anything not chosen
// goes to the default without an entry.
MRESULT LogProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE || msg == WM_DESTROY)
        return nullptr;
    if (msg >= WM_USER) {
        gLog.Add(Describe(msg, mp1, mp2));
        // WM_USER + n answers n + 100, so WM_USER + 1 gives 101. The answer is never 0, which lets
        // tests tell a served send from one that came back with nothing.
        return (MRESULT)(uintptr_t)(msg - WM_USER + 100);
    }
    if (msg == WM_COMMAND || msg == WM_CONTROL || msg == WM_MEASUREITEM || msg == WM_INITDLG ||
        msg == WM_MINMAXFRAME || msg == WM_SYSCOMMAND || msg == WM_CLOSE) {
        gLog.Add(Describe(msg, mp1, mp2));
        // The first short, 18, is the row height that the owner-drawn list in the whole-rows test
        // is expected to use.
        if (msg == WM_MEASUREITEM)
            return MRFROM2SHORT(18, 300);
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// A thread with its anchor block, queue and one window of class "Log".
class WinThread : public ::testing::Test {
  protected:
    void SetUp() override {
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_TRUE(WinRegisterClass(hab, "Log", LogProc, 0, 0));
        hwnd = WinCreateWindow(HWND_DESKTOP, "Log", "", 0, 0, 0, 100, 100, 0, 0, 1, nullptr, nullptr);
        ASSERT_NE(hwnd, 0u);
        // Drops whatever creating the window logged, along with anything left by an earlier test.
        gLog.Take();
    }
    // Undoes SetUp in reverse: the window goes before the queue that serves it, and the queue
    // before its anchor block.
    void TearDown() override {
        WinDestroyWindow(hwnd);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        // A handler set by a test captures that test's local variables, which are gone by now, so
        // it must not outlive the test.
        plat::SetMessageBoxHandler(nullptr);
    }
    HAB hab = 0;
    HMQ hmq = 0;
    HWND hwnd = 0;
};

// Nothing pumps messages here, so the result 101 and the log entry can only come from a call made
// within WinSendMsg itself.
TEST_F(WinThread, SendToOwnWindowCallsProcedureDirectly) {
    EXPECT_EQ((uintptr_t)WinSendMsg(hwnd, WM_USER + 1, MPFROM2SHORT(7, 9), nullptr), 101u);
    EXPECT_EQ(gLog.Take(), std::vector<std::string>{"WM_USER+1 7 9"});
}

TEST_F(WinThread, SendFromOtherThreadsRunsOnOwnerAndKeepsEachSendersOrder) {
    // Five senders, 200 messages each; every send returns the procedure's
    // result and each sender's messages arrive in its own order.
    constexpr int kThreads = 5, kEach = 200;
    std::atomic<int> cDone{0};
    std::atomic<bool> fWrongResult{false};
    std::thread::id tidOwner = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            HAB habT = WinInitialize(0);
            HMQ hmqT = WinCreateMsgQueue(habT, 0);
            for (int i = 0; i < kEach; i++)
                if ((uintptr_t)WinSendMsg(hwnd, WM_USER + 2, MPFROM2SHORT(t, i), nullptr) != 102u)
                    fWrongResult = true;
            WinDestroyMsgQueue(hmqT);
            WinTerminate(habT);
            cDone++;
        });
    // The sends are served on this thread, so it has to pump until the last sender is done;
    // joining first would leave the senders waiting for it.
    ASSERT_TRUE(plat::PumpUntil([&] { return cDone == kThreads; }, 20000));
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(fWrongResult);
    EXPECT_EQ(std::this_thread::get_id(), tidOwner);
    // Holds for each sender the number its next message must carry. Messages of different senders
    // may mix freely; a lost, doubled or swapped one breaks the count of its own sender.
    std::vector<int> next(kThreads, 0);
    auto entries = gLog.Take();
    ASSERT_EQ(entries.size(), (size_t)(kThreads * kEach));
    for (auto &e : entries) {
        int t, i;
        ASSERT_EQ(std::sscanf(e.c_str(), "WM_USER+2 %d %d", &t, &i), 2);
        EXPECT_EQ(i, next[(size_t)t]++);
    }
}

// The second thread's window sends back to the first while the first waits
// for its own send: both are served, nobody deadlocks.
HWND ghwndMain = 0;
MRESULT PingProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_USER + 5) {
        // Sends while its own caller is still waiting. The added 1 shows that the inner answer
        // travelled back through this procedure: 106 from LogProc becomes 107.
        MRESULT mr = WinSendMsg(ghwndMain, WM_USER + 6, nullptr, nullptr);
        return (MRESULT)((uintptr_t)mr + 1);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// This thread sends WM_USER + 5 and waits, the other thread serves it and sends WM_USER + 6 back,
// and this thread has to answer that inside its waiting send before the outer one can return.
TEST_F(WinThread, NestedSendsBetweenTwoThreadsDoNotDeadlock) {
    ghwndMain = hwnd;
    WinRegisterClass(hab, "Ping", PingProc, 0, 0);
    std::atomic<HWND> hwndPing{0};
    std::atomic<bool> fStop{false};
    std::thread th([&] {
        HAB habT = WinInitialize(0);
        HMQ hmqT = WinCreateMsgQueue(habT, 0);
        // Created on the second thread because a window's messages are served by the thread that
        // made it. The atomic handle also tells the first thread that the window exists.
        hwndPing = WinCreateWindow(HWND_DESKTOP, "Ping", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
        plat::PumpUntil([&] { return fStop.load(); }, 20000);
        WinDestroyWindow(hwndPing);
        WinDestroyMsgQueue(hmqT);
        WinTerminate(habT);
    });
    while (!hwndPing)
        std::this_thread::yield();
    EXPECT_EQ((uintptr_t)WinSendMsg(hwndPing, WM_USER + 5, nullptr, nullptr), 107u);
    EXPECT_EQ(gLog.Take(), std::vector<std::string>{"WM_USER+6 0 0"});
    // Set after the send has come back, since the other thread must keep pumping until then. It
    // then destroys the window on the thread that owns it.
    fStop = true;
    th.join();
}

TEST_F(WinThread, SendFromThreadWithoutQueueStillCompletes) {
    std::atomic<uintptr_t> result{0};
    std::thread th([&] { result = (uintptr_t)WinSendMsg(hwnd, WM_USER + 3, nullptr, nullptr); });
    // Waiting for a value other than 0 works because LogProc answers WM_USER + 3 with 103.
    ASSERT_TRUE(plat::PumpUntil([&] { return result != 0; }, 5000));
    th.join();
    EXPECT_EQ(result, 103u);
}

TEST_F(WinThread, DestroyingAQueueReleasesItsWaitingSenders) {
    std::atomic<HWND> hwndOther{0};
    std::atomic<bool> fRelease{false};
    std::thread owner([&] {
        HAB habT = WinInitialize(0);
        HMQ hmqT = WinCreateMsgQueue(habT, 0);
        hwndOther = WinCreateWindow(HWND_DESKTOP, "Log", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
        // Sleeps without pumping, so the send to this thread's window stays unserved until the
        // queue is destroyed.
        while (!fRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WinDestroyMsgQueue(hmqT); // never served the send
        WinTerminate(habT);
    });
    while (!hwndOther)
        std::this_thread::yield();
    std::atomic<bool> fReturned{false};
    std::thread sender([&] {
        // A served WM_USER + 1 would answer 101; nullptr shows that the send was released and not
        // handled.
        EXPECT_EQ(WinSendMsg(hwndOther, WM_USER + 1, nullptr, nullptr), nullptr);
        fReturned = true;
    });
    // Gives the sender time to get into its send. If it is slower than that, fReturned is still
    // false, so a slow machine does not fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fReturned);
    fRelease = true;
    owner.join();
    sender.join();
    EXPECT_TRUE(fReturned);
}

TEST_F(WinThread, PostedMessagesArriveInOrderThroughGetMsg) {
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(WinPostMsg(hwnd, WM_USER + 4, MPFROMSHORT(i), nullptr));
    // WM_QUIT makes WinGetMsg return FALSE and so ends the loop. It is posted last, so the three
    // messages before it are dispatched first.
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0))
        WinDispatchMsg(hab, &qmsg);
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"WM_USER+4 0 0", "WM_USER+4 1 0", "WM_USER+4 2 0"}));
}

TEST_F(WinThread, PostFailsWhenTheQueueIsFullOrTheWindowIsGone) {
    int cPosted = 0;
    // Nothing takes messages out, so the queue fills up. The limit of 100000 ends the loop even if
    // posting never fails, and the check below then reports it.
    while (cPosted < 100000 && WinPostMsg(hwnd, WM_USER + 4, nullptr, nullptr))
        cPosted++;
    EXPECT_LT(cPosted, 100000);
    EXPECT_FALSE(WinPostMsg(0x7FFFFFFF, WM_USER, nullptr, nullptr));
}

TEST_F(WinThread, ListBoxStoresItemsAndAnswersQueries) {
    HWND hwndList =
        WinCreateWindow(hwnd, WC_LISTBOX, "", WS_VISIBLE, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
    // The empty text in the middle must count as an item of its own: its length is 0, while the
    // index 3 past the end gives LIT_ERROR.
    const char *apsz[] = {"alpha", "", "gamma with a longer text"};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM)apsz[i])), i);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMCOUNT, nullptr, nullptr)), 3);
    char sz[8];
    // The text is cut to the buffer with its terminator.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROM2SHORT(2, sizeof sz), sz)), 7);
    EXPECT_STREQ(sz, "gamma w");
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(2), nullptr)), 24);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(1), nullptr)), 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(3), nullptr)), LIT_ERROR);
    // Single selection: selecting one item clears the other.
    WinSendMsg(hwndList, LM_SELECTITEM, MPFROMLONG(0), MPFROMSHORT(TRUE));
    WinSendMsg(hwndList, LM_SELECTITEM, MPFROMLONG(2), MPFROMSHORT(TRUE));
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)), 2);
    WinSendMsg(hwndList, LM_DELETEALL, nullptr, nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMCOUNT, nullptr, nullptr)), 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)), LIT_NONE);
}

TEST_F(WinThread, MultipleSelectionListYieldsEachSelectedIndexInTurn) {
    HWND hwndList =
        WinCreateWindow(hwnd, WC_LISTBOX, "", LS_MULTIPLESEL, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
    for (int i = 0; i < 6; i++)
        WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "x");
    for (long i : {1L, 3L, 4L})
        WinSendMsg(hwndList, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE));
    // Takes the middle one of the three selected items out again, so the walk below has to step
    // from 1 over 3 to 4.
    WinSendMsg(hwndList, LM_SELECTITEM, MPFROMLONG(3), MPFROMSHORT(FALSE));
    std::vector<long> sel;
    // LIT_FIRST asks for the first selected item and an index for the next one after it. LIT_NONE
    // ends the walk.
    for (long i = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
         i != LIT_NONE; i = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMLONG(i), nullptr)))
        sel.push_back(i);
    EXPECT_EQ(sel, (std::vector<long>{1, 4}));
}

TEST_F(WinThread, ListBoxRefusalSeamsAndInsertObserver) {
    HWND hwndList = WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
    std::vector<std::string> seen;
    plat::SetListInsertObserver(
        hwndList, [&](HWND, const char *psz, size_t cch, ULONG) { seen.emplace_back(psz, cch); });
    // With a limit of 2 the third insert gets LIT_MEMERROR. A limit of -1 lifts it again, so the
    // LIT_ERROR further down comes from the fail-all switch.
    plat::SetListBoxLimit(hwndList, 2);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "a")), 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "b")), 1);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "c")),
              LIT_MEMERROR);
    plat::SetListBoxLimit(hwndList, -1);
    plat::SetListBoxFailAll(hwndList, true);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "d")), LIT_ERROR);
    // The refused "c" and "d" are missing: the observer is told of the inserts that were accepted.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Several items in one send go in as if each had been sent alone, from the
// list's thread and from a worker: in order, with their handles, up to the
// first refused one (the result is its refusal, and none after it goes in
// even where the list would take it) or a cleared run flag.
TEST_F(WinThread, ItemsInOneSendGoInInOrderUpToTheFirstRefusal) {
    struct Case {
        const char *pszWhat;
        long cLimit;     // the list's limit, -1 none
        int iNoText;     // the item without a text (refused with LIT_ERROR), -1 none
        int iStop;       // the item before which the run flag is cleared, -1 none
        LONG lResult;    // what the send returns
        ULONG cInserted; // how many went in
    };
    const Case cases[] = {
        {"all", -1, -1, -1, 4, 5},
        {"full after three", 3, -1, -1, LIT_MEMERROR, 3},
        {"full at once", 0, -1, -1, LIT_MEMERROR, 0},
        {"the second refused", -1, 1, -1, LIT_ERROR, 1},
        {"stop before the fourth", -1, -1, 3, 2, 3},
        {"stop before the first", -1, -1, 0, LIT_NONE, 0},
    };
    const char *apsz[] = {"one", "two", "three", "four", "five"};
    for (const Case &c : cases) {
        for (bool fWorker : {false, true}) {
            SCOPED_TRACE(std::string(c.pszWhat) + (fWorker ? ", from a worker" : ""));
            HWND hwndList =
                WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
            plat::SetListBoxLimit(hwndList, c.cLimit);
            std::atomic<SHORT> fContinue{1};
            std::vector<std::pair<std::string, ULONG>> seen;
            plat::SetListInsertObserver(hwndList, [&](HWND, const char *psz, size_t cch, ULONG ul) {
                seen.emplace_back(std::string(psz, cch), ul);
                if ((int)seen.size() == c.iStop)
                    fContinue = 0;
            });
            if (c.iStop == 0)
                fContinue = 0;
            LBOXITEM ali[5];
            for (int i = 0; i < 5; i++)
                ali[i] = {i == c.iNoText ? nullptr : apsz[i], (ULONG)std::strlen(apsz[i]) - 1, 0x100u + i};
            LBOXITEMS items = {5, ali, &fContinue, 99};
            LONG lResult = 0;
            auto send = [&] {
                lResult = LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEMSHANDLE, MPFROMLONG(LIT_END), &items));
            };
            if (fWorker)
                std::thread(send).join();
            else
                send();
            EXPECT_EQ(lResult, c.lResult);
            EXPECT_EQ(items.cInserted, c.cInserted);
            ASSERT_EQ(seen.size(), c.cInserted);
            EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMCOUNT, nullptr, nullptr)),
                      (LONG)c.cInserted);
            for (ULONG i = 0; i < c.cInserted; i++) {
                // Each takes the length it is given, and its handle.
                EXPECT_EQ(seen[i].first, std::string(apsz[i], std::strlen(apsz[i]) - 1));
                EXPECT_EQ((ULONG)(uintptr_t)WinSendMsg(hwndList, LM_QUERYITEMHANDLE, MPFROMLONG(i), 0),
                          0x100u + i);
            }
            WinDestroyWindow(hwndList);
        }
    }
}

// What the observer fills, another thread may empty under the list's lock:
// no line is lost, torn or out of order (and the thread sanitizer sees no
// race); a window that is no list runs nothing.
TEST_F(WinThread, CallUnderListLockShutsOutTheObserver) {
    HWND hwndList = WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
    std::string filled, emptied, expected;
    plat::SetListInsertObserver(hwndList, [&](HWND, const char *psz, size_t cch, ULONG) {
        filled.append(psz, cch);
        filled += '\n';
    });
    std::atomic<bool> fDone{false};
    // The temporary string lives until WinSendMsg returns, which is long enough because the send
    // waits for its answer.
    std::thread worker([&] {
        for (int i = 0; i < 2000; i++)
            WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                       (MPARAM)("line " + std::to_string(i)).c_str());
        fDone = true;
    });
    // Takes what has gathered so far and clears it in one call under the lock. Without the lock, a
    // line added between the two statements would be lost.
    while (!fDone)
        plat::CallUnderListLock(hwndList, [&] {
            emptied += filled;
            filled.clear();
        });
    worker.join();
    // Lines added after the last round are still in filled. The worker has been joined, so they
    // can be taken without the lock.
    emptied += filled;
    for (int i = 0; i < 2000; i++)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(emptied, expected);
    bool fRan = false;
    plat::CallUnderListLock(hwnd, [&] { fRan = true; });
    EXPECT_FALSE(fRan);
}

// A list that only counts answers every insert, refusal, count and
// deletion as one that keeps its texts, from the list's thread and from a
// worker, and hands the observer the same lines; its texts read as empty.
// Item handles travel with their items through inserts in the middle and
// deletions; plain inserts have handle 0, and the insert with a handle takes
// exactly the length it is given.
TEST_F(WinThread, ItemHandlesStayWithTheirItems) {
    HWND hwndList = WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
    ULONG ulSeen = 0;
    plat::SetListInsertObserver(hwndList, [&](HWND, const char *, size_t, ULONG ul) { ulSeen = ul; });
    // Builds the LBOXITEM on the stack and passes its address; it stays valid because the send
    // returns before the lambda does.
    auto insert = [&](long i, const char *psz, ULONG cch, ULONG ul) {
        LBOXITEM li = {psz, cch, ul};
        return LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEMHANDLE, MPFROMLONG(i), MPFROMP(&li)));
    };
    auto handle = [&](long i) {
        return (ULONG)(uintptr_t)WinSendMsg(hwndList, LM_QUERYITEMHANDLE, MPFROMLONG(i), 0);
    };
    WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "plain");
    EXPECT_EQ(handle(0), 0u);
    // Of "bee-and-more" just three characters are to be kept, which the read of item 2 below
    // confirms as "bee". The answer 1 is the new item's index behind "plain".
    EXPECT_EQ(insert(LIT_END, "bee-and-more", 3, 0x1234), 1);
    EXPECT_EQ(ulSeen, 0x1234u);
    // Goes in before "bee" and moves it from 1 to 2, so the next append lands at 3 and the handles
    // read 0, 0x55, 0x1234, 0x66.
    EXPECT_EQ(insert(1, "a", 1, 0x55), 1);
    EXPECT_EQ(insert(LIT_END, "c", 1, 0x66), 3);
    char sz[16];
    WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROMITEMCCH(2, sizeof sz), MPFROMP(sz));
    EXPECT_STREQ(sz, "bee");
    EXPECT_EQ((std::vector<ULONG>{handle(0), handle(1), handle(2), handle(3)}),
              (std::vector<ULONG>{0, 0x55, 0x1234, 0x66}));
    WinSendMsg(hwndList, LM_DELETEITEM, MPFROMLONG(1), nullptr);
    EXPECT_TRUE(WinSendMsg(hwndList, LM_SETITEMHANDLE, MPFROMLONG(0), (MPARAM)7));
    // Deleting item 1 took 0x55 away and moved the others down, and item 0 now carries 7. Index 3
    // names no item any more and reads as 0.
    EXPECT_EQ((std::vector<ULONG>{handle(0), handle(1), handle(2), handle(3)}),
              (std::vector<ULONG>{7, 0x1234, 0x66, 0}));
    WinSendMsg(hwndList, LM_DELETEALL, nullptr, nullptr);
    WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "again");
    // Item 0 had handle 7 before the list was emptied; a new item in its place must not inherit
    // it.
    EXPECT_EQ(handle(0), 0u);
    EXPECT_FALSE(WinSendMsg(hwndList, LM_SETITEMHANDLE, MPFROMLONG(5), (MPARAM)7));
}

TEST_F(WinThread, ListThatKeepsNoTextsAnswersAsOneThatDoes) {
    // Collects numeric answers in the order they were asked for and the observer's lines apart
    // from them. The defaulted comparison covers both, so two runs are equal only if both agree.
    struct Answers {
        std::vector<long> results;
        std::vector<std::string> seen;
        bool operator==(const Answers &) const = default;
    };
    // Puts one list through a fixed script, either keeping its texts or only counting. The setting
    // is made before the first insert, since a list that holds items refuses the change.
    auto run = [&](bool fKeep) {
        HWND hwndList = WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
        EXPECT_TRUE(plat::SetListKeepsTexts(hwndList, fKeep));
        Answers a;
        plat::SetListInsertObserver(
            hwndList, [&](HWND, const char *psz, size_t cch, ULONG) { a.seen.emplace_back(psz, cch); });
        auto insert = [&](const char *psz) {
            a.results.push_back(
                LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM)psz)));
        };
        auto count = [&] {
            a.results.push_back(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMCOUNT, nullptr, nullptr)));
        };
        insert("C:\\A.TXT");
        // The list's own thread blocks in join and does not pump, so these inserts have to
        // complete without its help. The join also keeps the two threads from adding to the
        // results at the same time.
        std::thread worker([&] {
            insert("C:\\B.TXT");
            insert("");
        });
        worker.join();
        count();
        // Switching a list that holds items is refused.
        a.results.push_back(plat::SetListKeepsTexts(hwndList, !fKeep));
        // Three items are held, so the next insert still gets index 3 and the one after it
        // LIT_MEMERROR, and the count stays at 4.
        plat::SetListBoxLimit(hwndList, 4);
        std::thread limited([&] {
            insert("C:\\D\\E.ZIP--> (F.TXT)");
            insert("C:\\G.TXT");
        });
        limited.join();
        count();
        // Answers with the number of items left, 3 of the 4.
        a.results.push_back(LONGFROMMR(WinSendMsg(hwndList, LM_DELETEITEM, MPFROMLONG(1), nullptr)));
        WinSendMsg(hwndList, LM_DELETEALL, nullptr, nullptr);
        count();
        insert("C:\\H.TXT");
        plat::SetListBoxLimit(hwndList, -1);
        plat::SetListBoxFailAll(hwndList, true);
        insert("C:\\I.TXT");
        count();
        // Starts as "x" so that an empty string afterwards shows the counting list did write its
        // terminator and did not just leave the buffer alone.
        char sz[16] = "x";
        a.results.push_back(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(0), nullptr)));
        a.results.push_back(
            LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof sz), sz)));
        EXPECT_STREQ(sz, fKeep ? "C:\\H.TXT" : "");
        // The observer refers to the local answers, so the list is destroyed before they are
        // returned.
        WinDestroyWindow(hwndList);
        return a;
    };
    Answers kept = run(true);
    Answers counted = run(false);
    EXPECT_EQ(kept.seen, (std::vector<std::string>{"C:\\A.TXT", "C:\\B.TXT", "", "C:\\D\\E.ZIP--> (F.TXT)",
                                                   "C:\\H.TXT"}));
    // The text's length and copy are the one thing the counting list answers otherwise.
    ASSERT_EQ(kept.results.size(), counted.results.size());
    EXPECT_EQ(std::vector<long>(kept.results.end() - 2, kept.results.end()), (std::vector<long>{8, 8}));
    EXPECT_EQ(std::vector<long>(counted.results.end() - 2, counted.results.end()), (std::vector<long>{0, 0}));
    // The two text answers have been checked by themselves; with them cut off, the thirteen that
    // remain must match between the runs.
    kept.results.resize(kept.results.size() - 2);
    counted.results.resize(counted.results.size() - 2);
    EXPECT_EQ(kept.results, (std::vector<long>{0, 1, 2, 3, 0, 3, LIT_MEMERROR, 4, 3, 0, 0, LIT_ERROR, 1}));
    EXPECT_EQ(counted, kept);
}

// A worker's appends go to the list its handle names, also when that list
// has gone since its last append and another has come.
TEST_F(WinThread, AppendsFromAnotherThreadFollowTheHandleWhenListsGo) {
    HWND hwndOld = WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
    HWND hwndNew = NULLHANDLE;
    // These fix the order: two appends, then the old list is replaced, then the worker's other two
    // sends. The second promise also makes the new handle visible to the worker.
    std::promise<void> appended, replaced;
    // They start at -1, which neither an index nor an unanswered send gives, so a 0 below shows
    // that the send did return.
    LONG lFirst = -1, lToOld = -1, lToNew = -1;
    std::thread worker([&] {
        lFirst = LONGFROMMR(WinSendMsg(hwndOld, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "first"));
        WinSendMsg(hwndOld, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "second");
        appended.set_value();
        replaced.get_future().wait();
        // Sent to a handle whose window has been destroyed. Its answer of 0 looks like a first
        // index, so the text and count of the new list are what prove that "lost" did not land
        // there.
        lToOld = LONGFROMMR(WinSendMsg(hwndOld, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "lost"));
        lToNew = LONGFROMMR(WinSendMsg(hwndNew, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "new"));
    });
    appended.get_future().wait();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndOld, LM_QUERYITEMCOUNT, nullptr, nullptr)), 2);
    WinDestroyWindow(hwndOld);
    hwndNew = WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 8, nullptr, nullptr);
    replaced.set_value();
    worker.join();
    EXPECT_EQ(lFirst, 0);
    // A send to a window that is gone has nothing to answer.
    EXPECT_EQ(lToOld, 0);
    EXPECT_EQ(lToNew, 0);
    char sz[8];
    WinSendMsg(hwndNew, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof sz), sz);
    EXPECT_STREQ(sz, "new");
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndNew, LM_QUERYITEMCOUNT, nullptr, nullptr)), 1);
}

TEST_F(WinThread, ListBoxHoldsManyItemsPastSixteenBitIndexes) {
    HWND hwndList = WinCreateWindow(hwnd, WC_LISTBOX, "", 0, 0, 0, 10, 10, hwnd, 0, 7, nullptr, nullptr);
    char sz[32];
    for (int i = 0; i < 200000; i++) {
        std::snprintf(sz, sizeof sz, "C:\\DIR\\FILE%06d.TXT", i);
        // Checks the full index on each insert, so an answer cut to sixteen bits would fail at
        // item 65536.
        ASSERT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), sz)), i);
    }
    char szGot[32];
    // Takes both sides of the first sixteen-bit boundary, 65535 and 65536, the last index before
    // the second, and both ends of the list.
    for (long i : {0L, 65535L, 65536L, 131071L, 199999L}) {
        // MPFROMITEMCCH carries the index here, since one of the two shorts in MPFROM2SHORT could
        // not hold a value above 65535.
        WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof szGot), szGot);
        std::snprintf(sz, sizeof sz, "C:\\DIR\\FILE%06ld.TXT", i);
        EXPECT_STREQ(szGot, sz);
    }
}

// A multiple-selection list of cItems items "ITEM<index>".
HWND LongList(HWND hwndOwner, long cItems) {
    HWND hwndList = WinCreateWindow(hwndOwner, WC_LISTBOX, "", LS_MULTIPLESEL, 0, 0, 10, 10, hwndOwner, 0, 7,
                                    nullptr, nullptr);
    char sz[16];
    for (long i = 0; i < cItems; i++) {
        std::snprintf(sz, sizeof sz, "ITEM%ld", i);
        WinSendMsg(hwndList, LM_INSERTITEM, MPFROMLONG(LIT_END), sz);
    }
    return hwndList;
}

std::string ItemText(HWND hwndList, long i) {
    char sz[32] = "";
    WinSendMsg(hwndList, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
    return sz;
}

// The selected indexes in turn, from the old form of LIT_FIRST; at most
// cMax of them, so that a walk that starts over ends.
std::vector<long> SelectedItems(HWND hwndList, size_t cMax = 16) {
    std::vector<long> v;
    for (long i = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
         i != LIT_NONE && v.size() < cMax;
         i = LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMLONG(i), nullptr)))
        v.push_back(i);
    return v;
}

// The indexes whose low 16 bits read as LIT_ values, and their neighbours.
constexpr long kaEdgeIndexes[] = {65531, 65532, 65533, 65534, 65535, 65536, 69999};

TEST_F(WinThread, EveryIndexMessageReachesTheItemsPastSixteenBits) {
    HWND hwndList = LongList(hwnd, 70000);
    for (long i : kaEdgeIndexes) {
        SCOPED_TRACE(i);
        std::string want = "ITEM" + std::to_string(i);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYITEMTEXTLENGTH, MPFROMLONG(i), nullptr)),
                  (LONG)want.size());
        EXPECT_EQ(ItemText(hwndList, i), want);
        EXPECT_TRUE(WinSendMsg(hwndList, LM_SETITEMHANDLE, MPFROMLONG(i), MPFROMLONG(i + 1)));
        EXPECT_EQ((uintptr_t)WinSendMsg(hwndList, LM_QUERYITEMHANDLE, MPFROMLONG(i), nullptr),
                  (uintptr_t)(i + 1));
        EXPECT_TRUE(WinSendMsg(hwndList, LM_SELECTITEM, MPFROMLONG(i), MPFROMSHORT(TRUE)));
        WinSendMsg(hwndList, LM_SETTOPINDEX, MPFROMLONG(i), nullptr);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYTOPINDEX, nullptr, nullptr)), i);
    }
    EXPECT_EQ(SelectedItems(hwndList), std::vector<long>(std::begin(kaEdgeIndexes), std::end(kaEdgeIndexes)));
    // Deselecting one item leaves the others selected.
    WinSendMsg(hwndList, LM_SELECTITEM, MPFROMLONG(65535), MPFROMSHORT(FALSE));
    EXPECT_EQ(SelectedItems(hwndList), (std::vector<long>{65531, 65532, 65533, 65534, 65536, 69999}));
    EXPECT_TRUE(WinSendMsg(hwndList, LM_SETITEMTEXT, MPFROMITEMCCH(65535, 0), (MPARAM) "CHANGED"));
    EXPECT_EQ(ItemText(hwndList, 65535), "CHANGED");
    // The cursor in its old form is the cursor still.
    plat::core::MoveListCursor(hwndList, 12);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMSHORT(LIT_CURSOR), nullptr)), 12);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMLONG(LIT_CURSOR), nullptr)), 12);
}

TEST_F(WinThread, InsertsAndDeletesPastSixteenBitsTakeTheirIndexWherePutThere) {
    HWND hwndList = LongList(hwnd, 70000);
    // Put between others at 65,534 and 65,535, from this thread and another;
    // LIT_END in both forms appends.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMLONG(65534), (MPARAM) "AT65534")), 65534);
    std::atomic<LONG> lFromWorker{0};
    std::atomic<bool> fDone{false};
    std::thread worker([&] {
        HAB habT = WinInitialize(0);
        HMQ hmqT = WinCreateMsgQueue(habT, 0);
        lFromWorker = LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMLONG(65535), (MPARAM) "AT65535"));
        WinDestroyMsgQueue(hmqT);
        WinTerminate(habT);
        fDone = true;
    });
    ASSERT_TRUE(plat::PumpUntil([&] { return fDone.load(); }, 20000));
    worker.join();
    EXPECT_EQ(lFromWorker, 65535);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "LAST1")), 70002);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_INSERTITEM, MPFROMLONG(LIT_END), (MPARAM) "LAST2")), 70003);
    EXPECT_EQ(ItemText(hwndList, 65533), "ITEM65533");
    EXPECT_EQ(ItemText(hwndList, 65534), "AT65534");
    EXPECT_EQ(ItemText(hwndList, 65535), "AT65535");
    EXPECT_EQ(ItemText(hwndList, 65536), "ITEM65534");
    EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_DELETEITEM, MPFROMLONG(65535), nullptr)), 70003);
    EXPECT_EQ(ItemText(hwndList, 65535), "ITEM65534");
    EXPECT_EQ(ItemText(hwndList, 70002), "LAST2");
}

TEST_F(WinThread, OwnerDrawnListMeasuresEveryInsertedItemWithItsOwner) {
    HWND hwndList =
        WinCreateWindow(hwnd, WC_LISTBOX, "", LS_OWNERDRAW, 0, 0, 10, 10, hwnd, 0, 102, nullptr, nullptr);
    WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "a");
    WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "b");
    // The entries begin with the list's id, 102, and there is one for each insert; the second item
    // is measured although the first was already.
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"WM_MEASUREITEM 102 0", "WM_MEASUREITEM 102 0"}));
}

TEST_F(WinThread, OwnerDrawnListMeasuresOtherThreadsAppendsOnlyWhenItKeepsTheirTexts) {
    // A list that only counts its items has no text to measure: other
    // threads' appends leave its own thread nothing to do.
    for (bool fKeep : {true, false}) {
        HWND hwndList =
            WinCreateWindow(hwnd, WC_LISTBOX, "", LS_OWNERDRAW, 0, 0, 10, 10, hwnd, 0, 102, nullptr, nullptr);
        ASSERT_TRUE(plat::SetListKeepsTexts(hwndList, fKeep));
        gLog.Take();
        std::thread worker([&] {
            WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "a");
            WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "b");
        });
        worker.join();
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        QMSG qmsg;
        while (WinGetMsg(hab, &qmsg, 0, 0, 0))
            WinDispatchMsg(hab, &qmsg);
        EXPECT_EQ(gLog.Take().size(), fKeep ? 2u : 0u) << "keeps texts " << fKeep;
        WinDestroyWindow(hwndList);
    }
}

TEST_F(WinThread, ButtonsFollowTheirStylesAndNotifyTheOwner) {
    // A group runs from a control with WS_GROUP up to the next one that has it. This gives 10
    // alone, 11 to 13 together, and 14 with the push button 15.
    struct Row {
        ULONG flStyle;
        USHORT id;
    } aRows[] = {
        {BS_AUTOCHECKBOX | WS_GROUP, 10},
        {BS_AUTORADIOBUTTON | WS_GROUP, 11},
        {BS_AUTORADIOBUTTON, 12},
        {BS_AUTORADIOBUTTON, 13},
        {BS_AUTORADIOBUTTON | WS_GROUP, 14},
        {BS_PUSHBUTTON | BS_DEFAULT, 15},
    };
    HWND ah[6];
    for (int i = 0; i < 6; i++)
        ah[i] = WinCreateWindow(hwnd, WC_BUTTON, "b", aRows[i].flStyle, 0, 0, 1, 1, hwnd, 0, aRows[i].id,
                                nullptr, nullptr);
    // One digit for each control in the order of the rows, so "001010" means that 12 and 14 are
    // checked.
    auto checks = [&] {
        std::string s;
        for (HWND h : ah)
            s += (char)('0' + (int)(uintptr_t)WinSendMsg(h, BM_QUERYCHECK, nullptr, nullptr));
        return s;
    };
    plat::Click(ah[0]);
    EXPECT_EQ(checks(), "100000");
    plat::Click(ah[0]);
    EXPECT_EQ(checks(), "000000");
    // A radio click clears the others of its group only.
    WinSendMsg(ah[4], BM_SETCHECK, MPFROMSHORT(1), nullptr);
    plat::Click(ah[2]);
    EXPECT_EQ(checks(), "001010");
    plat::Click(ah[1]);
    EXPECT_EQ(checks(), "010010");
    // BM_SETCHECK changes only the button it is sent to.
    WinSendMsg(ah[3], BM_SETCHECK, MPFROMSHORT(1), nullptr);
    EXPECT_EQ(checks(), "010110");
    plat::Click(ah[5]);
    WinEnableWindow(ah[5], FALSE);
    plat::Click(ah[5]); // disabled: nothing
    // Five entries for six clicks, as the disabled button gives none. The two BM_SETCHECK messages
    // left no entry either.
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"WM_CONTROL 10 1", "WM_CONTROL 10 1", "WM_CONTROL 12 1",
                                                     "WM_CONTROL 11 1", "WM_COMMAND 15 0"}));
}

TEST_F(WinThread, ArrowsMoveTheFocusRoundItsGroupAndTickTheAutoRadioButtonsReached) {
    // Three groups: a check box alone; radio buttons with a static, a
    // disabled and a hidden one and a push button; an entry field with a
    // radio button the core does not tick; and a radio button alone.
    struct Control {
        PCSZ pszClass;
        ULONG flStyle;
        USHORT id;
    } aControls[] = {
        {WC_BUTTON, WS_GROUP | BS_AUTOCHECKBOX, 20},
        {WC_BUTTON, WS_GROUP | BS_AUTORADIOBUTTON, 21},
        {WC_STATIC, SS_TEXT, 22},
        {WC_BUTTON, BS_AUTORADIOBUTTON, 23},
        {WC_BUTTON, BS_AUTORADIOBUTTON, 24},
        {WC_BUTTON, BS_AUTORADIOBUTTON, 25},
        {WC_BUTTON, BS_PUSHBUTTON, 26},
        {WC_ENTRYFIELD, WS_GROUP, 27},
        {WC_BUTTON, BS_RADIOBUTTON, 28},
        {WC_BUTTON, WS_GROUP | BS_AUTORADIOBUTTON, 29},
    };
    for (const Control &c : aControls) {
        // Control 25 is the hidden one; leaving out WS_VISIBLE makes it so.
        ULONG flVisible = c.id == 25 ? 0 : WS_VISIBLE;
        WinCreateWindow(hwnd, c.pszClass, "abc", c.flStyle | flVisible, 0, 0, 1, 1, hwnd, 0, c.id, nullptr,
                        nullptr);
    }
    WinEnableWindow(WinWindowFromID(hwnd, 23), FALSE);
    // Reads the auto radio buttons of the second group, one digit each, so "0010" means that 24 is
    // checked.
    auto radios = [&] { // 21, 23, 24, 25
        std::string s;
        for (USHORT id : {21, 23, 24, 25})
            s += WinSendMsg(WinWindowFromID(hwnd, id), BM_QUERYCHECK, nullptr, nullptr) ? '1' : '0';
        return s;
    };
    // The steps build on each other: the checks left by one row are the starting state of the
    // next, so their order matters.
    struct Step {
        USHORT idFrom;
        bool fForward;
        USHORT idTo; // 0: nowhere, the focus stays
        const char *pszRadios;
    } aSteps[] = {
        {21, true, 24, "0010"},                           // past the static and the disabled one; ticked
        {24, true, 26, "0010"},                           // past the hidden one; a push button is not pressed
        {26, false, 24, "0010"},                          // already ticked: not clicked again
        {24, false, 21, "1000"}, {21, false, 26, "1000"}, // round within the group, both ways
        {26, true, 21, "1000"},  {27, true, 28, "1000"},  // a radio button that is not auto is not ticked
        {28, true, 27, "1000"},  {29, true, 0, "1000"},   // alone in its group
        {20, false, 0, "1000"},
    };
    for (const Step &st : aSteps) {
        SCOPED_TRACE(testing::Message() << st.idFrom << (st.fForward ? " forward" : " backward"));
        HWND hwndFrom = WinWindowFromID(hwnd, st.idFrom);
        // Each step places the focus itself, so it does not depend on where the one before ended.
        // The radio states show that placing the focus this way ticks nothing.
        WinSetFocus(HWND_DESKTOP, hwndFrom);
        HWND hwndTo = plat::core::MoveGroupFocus(hwndFrom, st.fForward);
        // With nowhere to go MoveGroupFocus answers 0 and the focus must still be on the starting
        // control.
        EXPECT_EQ(hwndTo, st.idTo ? WinWindowFromID(hwnd, st.idTo) : 0);
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP, FALSE), hwndTo ? hwndTo : hwndFrom);
        EXPECT_EQ(radios(), st.pszRadios);
    }
    // The entry field reached is selected whole, as by Tab.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(WinWindowFromID(hwnd, 27), EM_QUERYSEL, nullptr, nullptr)),
              LONGFROMMR(MRFROM2SHORT(0, 3)));
    // Nine moves are made, but only the first arrival at 24 and the first at 21 change a check.
    // Coming back to a ticked button sends no second notice.
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"WM_CONTROL 24 1", "WM_CONTROL 21 1"}));
}

TEST_F(WinThread, EntryFieldKeepsItsLimitAndReportsEveryChange) {
    HWND hwndEntry = WinCreateWindow(hwnd, WC_ENTRYFIELD, "", 0, 0, 0, 1, 1, hwnd, 0, 100, nullptr, nullptr);
    WinSetWindowText(hwndEntry, "*.*");
    // TypeText puts its text in place of the old one: 40 characters come down to the field's limit
    // of 32, with nothing of "*.*" left.
    plat::TypeText(hwndEntry, std::string(40, 'A'));
    EXPECT_EQ(WinQueryWindowTextLength(hwndEntry), 32);
    WinSetWindowText(hwndEntry, std::string(32, 'A').c_str()); // unchanged: no notice
    plat::TypeText(hwndEntry, "");
    char sz[12];
    WinSetWindowText(hwndEntry, "ABCDEFGHIJKLMNO");
    // Fifteen characters are read into twelve bytes, so eleven and the terminator fit, and 11 is
    // the answer.
    EXPECT_EQ(WinQueryDlgItemText(hwnd, 100, sizeof sz, sz), 11);
    EXPECT_STREQ(sz, "ABCDEFGHIJK");
    // The four notices belong to "*.*", the 32 letters, the emptied field and the last text.
    // Setting the same 32 letters again gives none.
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"WM_CONTROL 100 4", "WM_CONTROL 100 4",
                                                     "WM_CONTROL 100 4", "WM_CONTROL 100 4"}));
}

TEST_F(WinThread, EntryFieldTypingReplacesItsSelectionWithinItsLimit) {
    HWND hwndEntry = WinCreateWindow(hwnd, WC_ENTRYFIELD, "", 0, 0, 0, 1, 1, hwnd, 0, 100, nullptr, nullptr);
    auto text = [&] {
        // Forty bytes are enough for the field's 32 characters and the terminator, so reading the
        // text cuts nothing off.
        char sz[40];
        WinQueryWindowText(hwndEntry, sizeof sz, sz);
        return std::string(sz);
    };
    auto sel = [&] { return LONGFROMMR(WinSendMsg(hwndEntry, EM_QUERYSEL, nullptr, nullptr)); };
    WinSetWindowText(hwndEntry, "*.*");
    EXPECT_EQ(sel(), LONGFROMMR(MRFROM2SHORT(0, 0)));
    // The selection is empty at 0, so the key goes in front of "*.*" and the insertion point moves
    // to 1.
    plat::TypeKeys(hwndEntry, "A");
    EXPECT_EQ(text(), "A*.*");
    EXPECT_EQ(sel(), LONGFROMMR(MRFROM2SHORT(1, 1)));
    // A selection past the end stops at it; typing replaces what it holds.
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(1, 0x7FFF), nullptr);
    EXPECT_EQ(sel(), LONGFROMMR(MRFROM2SHORT(1, 4)));
    plat::TypeKeys(hwndEntry, "BC");
    EXPECT_EQ(text(), "ABC");
    // The 32-character limit: what does not fit is not typed.
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(0, 0), nullptr);
    // Three of the 32 places are taken by "ABC", so 29 of the 40 keys go in at the front and the
    // rest are dropped.
    plat::TypeKeys(hwndEntry, std::string(40, 'x'));
    EXPECT_EQ(text(), std::string(29, 'x') + "ABC");
    // Shortened text: the selection stays inside it.
    WinSetWindowText(hwndEntry, "ab");
    // The insertion point stood at 29 after the typing; with two characters left it comes to rest
    // at 2.
    EXPECT_EQ(sel(), LONGFROMMR(MRFROM2SHORT(2, 2)));
    EXPECT_EQ(gLog.Take().size(), 5u); // one EN_CHANGE for each change
}

TEST_F(WinThread, ListsAreAsHighAsTheirWholeRowsUnlessToldNotToBe) {
    // Headless rows: the system font's 16-pixel line and 2; an owner-drawn
    // list's rows as high as its owner measures them (18 here).
    struct Row {
        // With rows of 18 a height of 100 holds five, so 90 is wanted. A height of 90 already
        // fits, and 10 is less than one row and stays as it is.
        ULONG flStyle;
        SHORT cyAsked;
        LONG cyWant;
    } aRows[] = {
        {0, 100, 90}, {0, 90, 90}, {0, 10, 10}, {LS_NOADJUSTPOS, 100, 100}, {LS_OWNERDRAW, 100, 90},
    };
    for (const Row &row : aRows) {
        SCOPED_TRACE(std::to_string(row.flStyle) + " " + std::to_string(row.cyAsked));
        HWND hwndList = WinCreateWindow(hwnd, WC_LISTBOX, "", row.flStyle, 5, 20, 50, row.cyAsked, hwnd, 0, 7,
                                        nullptr, nullptr);
        // The insert comes before the position is read, since it is what makes an owner-drawn list
        // ask its owner for the row height.
        WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "a");
        SWP swp;
        WinQueryWindowPos(hwndList, &swp);
        EXPECT_EQ(swp.cy, row.cyWant);
        // The y axis points up and y is the bottom edge, so a list cut from 100 to 90 moves its
        // bottom from 20 to 30 and keeps its top at 120.
        EXPECT_EQ(swp.y + swp.cy, 20 + row.cyAsked); // the top edge stays
        // A new size is made whole rows again, below its own top.
        WinSetWindowPos(hwndList, 0, 5, 30, 50, 60, SWP_MOVE | SWP_SIZE);
        WinQueryWindowPos(hwndList, &swp);
        EXPECT_EQ(swp.y + swp.cy, 90);
        EXPECT_EQ(swp.cy, row.flStyle & LS_NOADJUSTPOS ? 60 : 54);
        WinDestroyWindow(hwndList);
    }
}

TEST_F(WinThread, ListCursorFollowsTheUserTheSelectionAndTheItems) {
    // A single-selection list's cursor is its selected item; a multiple-
    // selection list's moves only with the user.
    for (ULONG flStyle : {0UL, LS_MULTIPLESEL}) {
        SCOPED_TRACE(flStyle);
        bool fMulti = flStyle != 0;
        HWND hwndList =
            WinCreateWindow(hwnd, WC_LISTBOX, "", flStyle, 0, 0, 50, 90, hwnd, 0, 7, nullptr, nullptr);
        auto cursor = [&] {
            return LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMSHORT(LIT_CURSOR), nullptr));
        };
        EXPECT_EQ(cursor(), LIT_NONE);
        for (const char *psz : {"a", "b", "c", "d"})
            WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM)psz);
        EXPECT_EQ(cursor(), 0);
        WinSendMsg(hwndList, LM_SELECTITEM, MPFROMLONG(2), MPFROMSHORT(TRUE));
        // Appending left the cursor on item 0. Selecting item 2 takes it along in a
        // single-selection list and leaves it where it was in the other kind.
        EXPECT_EQ(cursor(), fMulti ? 0 : 2);
        plat::core::MoveListCursor(hwndList, 3);
        plat::core::MoveListCursor(hwndList, 9); // no such item: stays
        EXPECT_EQ(cursor(), 3);
        // The cursor is on item 3. With an earlier item deleted the same item is now number 2, and
        // the cursor has to stay with it.
        WinSendMsg(hwndList, LM_DELETEITEM, MPFROMLONG(0), nullptr);
        EXPECT_EQ(cursor(), 2) << "an item before it went";
        // Emptied, the list has no cursor; its next item has it.
        WinSendMsg(hwndList, LM_DELETEALL, nullptr, nullptr);
        EXPECT_EQ(cursor(), LIT_NONE);
        WinSendMsg(hwndList, LM_INSERTITEM, MPFROMSHORT(LIT_END), (MPARAM) "e");
        // Asks with MPFROMLONG where the lambda uses MPFROMSHORT; both ways of passing LIT_CURSOR
        // have to be understood.
        EXPECT_EQ(LONGFROMMR(WinSendMsg(hwndList, LM_QUERYSELECTION, MPFROMLONG(LIT_CURSOR), nullptr)), 0);
        WinDestroyWindow(hwndList);
    }
}

// The frame comes first and the three controls after it are its children, placed relative to it.
// Positions and sizes are in dialog units, not pixels.
const DLGTITEM aTestDlg[] = {
    {WC_FRAME, 50, "Test", WS_VISIBLE | FS_DLGBORDER, 10, 20, 100, 50, nullptr,
     FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON},
    {WC_STATIC, 0xFFFF, "Label", WS_VISIBLE | SS_TEXT, 2, 40, 20, 8, nullptr, 0},
    {WC_ENTRYFIELD, 100, "", WS_VISIBLE | WS_TABSTOP | WS_GROUP, 24, 40, 40, 8, nullptr, 0},
    {WC_BUTTON, 103, "~Go", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, 70, 30, 20, 10, nullptr, 0},
};
// The id 50 is what WinLoadDlg is asked for. The count 4 includes the frame and has to change
// together with the array.
const DLGTEMPLATE dtTest = {50, 4, aTestDlg};

TEST_F(WinThread, DialogFromTemplateInitialisesFocusesAndDismisses) {
    // WinLoadDlg finds the dialog by its id, so the template has to be added first.
    ASSERT_TRUE(PlatformAddDlgTemplate(&dtTest));
    HWND hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, LogProc, 0, 50, nullptr);
    ASSERT_NE(hwndDlg, 0u);
    EXPECT_EQ(gLog.Take(), std::vector<std::string>{"WM_INITDLG 0 0"});
    // FALSE from WM_INITDLG: the first tab stop gets the focus.
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP, FALSE), WinWindowFromID(hwndDlg, 100));
    // Dialog units: x a quarter of the average character width, y an eighth of its height.
    RECTL rcl;
    WinQueryWindowRect(hwndDlg, &rcl);
    // With the 8 by 16 font a horizontal unit is 2 pixels and a vertical one is 2 as well, so 100
    // by 50 units become 200 by 100 pixels.
    EXPECT_EQ(rcl.xRight, 200);
    EXPECT_EQ(rcl.yTop, 100);
    POINTL ptl{0, 0};
    WinMapWindowPoints(WinWindowFromID(hwndDlg, 103), HWND_DESKTOP, &ptl, 1);
    // The dialog stands at 10, 20 units, which is 20, 40 pixels, and the button at 70, 30 units
    // inside it adds 140, 60.
    EXPECT_EQ(ptl.x, 20 + 140);
    EXPECT_EQ(ptl.y, 40 + 60);
    // The system menu: one top item whose pull-down ends with Close.
    HWND hwndSys = WinWindowFromID(hwndDlg, FID_SYSMENU);
    ASSERT_NE(hwndSys, 0u);
    USHORT idTop = (USHORT)SHORT1FROMMR(WinSendMsg(hwndSys, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), nullptr));
    MENUITEM mi;
    // Fills in mi, whose hwndSubMenu is the pull-down that the following steps add to and choose
    // from.
    ASSERT_TRUE(WinSendMsg(hwndSys, MM_QUERYITEM, MPFROM2SHORT(idTop, FALSE), &mi));
    ASSERT_NE(mi.hwndSubMenu, 0u);
    MENUITEM miAdd{MIT_END, MIS_TEXT, 0, 77, 0, 0};
    WinSendMsg(mi.hwndSubMenu, MM_INSERTITEM, &miAdd, (MPARAM) "A~dded");
    // A choice arrives as WM_SYSCOMMAND. LogProc logs it and hands it to the default procedure,
    // which goes on to send WM_MINMAXFRAME, hence two entries for each choice.
    plat::ChooseMenuItem(mi.hwndSubMenu, SC_MINIMIZE);
    plat::ChooseMenuItem(mi.hwndSubMenu, SC_RESTORE);
    EXPECT_EQ(gLog.Take(),
              (std::vector<std::string>{"WM_SYSCOMMAND SC_MINIMIZE 0", "WM_MINMAXFRAME fs=0400",
                                        "WM_SYSCOMMAND SC_RESTORE 0", "WM_MINMAXFRAME fs=1000"}));
    // Enter presses the default button; a command nobody handles ends the dialog.
    plat::PressEnter(hwndDlg);
    EXPECT_EQ(gLog.Take(), std::vector<std::string>{"WM_COMMAND 103 0"});
    // Enter has already ended the dialog before this loop begins. The call must still return at
    // once with the id of the default button.
    EXPECT_EQ(WinProcessDlg(hwndDlg), 103);
    WinDestroyWindow(hwndDlg);
}

TEST_F(WinThread, CloseFromTheSystemMenuReachesTheDialogAsWmClose) {
    ASSERT_TRUE(PlatformAddDlgTemplate(&dtTest));
    HWND hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, LogProc, 0, 50, nullptr);
    // Discards the WM_INITDLG entry, so the log below starts with the system command.
    gLog.Take();
    plat::SystemCommand(hwndDlg, SC_CLOSE);
    EXPECT_EQ(gLog.Take(), (std::vector<std::string>{"WM_SYSCOMMAND SC_CLOSE 0", "WM_CLOSE 0 0"}));
    // LogProc passes WM_CLOSE on to the default procedure, which ends the dialog with DID_CANCEL
    // and not with a button's id.
    EXPECT_EQ(WinProcessDlg(hwndDlg), DID_CANCEL);
    WinDestroyWindow(hwndDlg);
}

TEST_F(WinThread, DismissInsideASentMessageEndsTheDialogLoop) {
    ASSERT_TRUE(PlatformAddDlgTemplate(&dtTest));
    HWND hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, LogProc, 0, 50, nullptr);
    std::thread th([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // This thread has no queue of its own, and 42 is the id of no control in the template. The
        // default procedure ends the dialog with whatever command id it gets, so 42 is the result.
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(42), nullptr);
    });
    EXPECT_EQ(WinProcessDlg(hwndDlg), 42);
    th.join();
    WinDestroyWindow(hwndDlg);
}

// A dialog its procedure dismissed before its loop began (Quit handled
// while nothing ran any more) is not shown again: the loop ends at once
// with the dismissal's result.
TEST_F(WinThread, ADialogDismissedBeforeItsLoopIsNotShownAgain) {
    ASSERT_TRUE(PlatformAddDlgTemplate(&dtTest));
    HWND hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, LogProc, 0, 50, nullptr);
    WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(42), nullptr);
    EXPECT_FALSE(WinIsWindowVisible(hwndDlg));
    EXPECT_EQ(WinProcessDlg(hwndDlg), 42);
    EXPECT_FALSE(WinIsWindowVisible(hwndDlg));
    WinDestroyWindow(hwndDlg);
}

TEST_F(WinThread, MessageBoxSeamSeesEveryCallFromAnyThread) {
    // The handler may be called on the worker as well as on this thread, so the list of texts is
    // guarded.
    std::mutex m;
    std::vector<std::string> texts;
    plat::SetMessageBoxHandler([&](const plat::MessageBoxCall &c) {
        std::lock_guard<std::mutex> lk(m);
        texts.push_back(c.caption + ":" + c.text);
        return (USHORT)MBID_OK;
    });
    std::thread th([] { WinMessageBox(HWND_DESKTOP, 0, "from worker", "Plovik", 0, MB_OK | MB_ICONHAND); });
    // This thread does not pump while it joins, so the worker's call has to be answered without
    // it. The join also fixes the order of the two texts.
    th.join();
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, hwnd, "here", "Plovik", 0, MB_OK), MBID_OK);
    EXPECT_EQ(texts, (std::vector<std::string>{"Plovik:from worker", "Plovik:here"}));
}

TEST(Alarm, GoesToItsHandler) {
    std::vector<USHORT> calls;
    EXPECT_EQ(WinAlarm(HWND_DESKTOP, WA_ERROR), TRUE); // no handler: nothing happens
    plat::SetAlarmHandler([&](USHORT rgf) { calls.push_back(rgf); });
    EXPECT_EQ(WinAlarm(HWND_DESKTOP, WA_ERROR), TRUE);
    EXPECT_EQ(WinAlarm(HWND_DESKTOP, WA_NOTE), TRUE);
    // The handler refers to the local vector and no fixture removes it here. The alarm after this
    // still answers TRUE but must not add a third entry.
    plat::SetAlarmHandler(nullptr);
    EXPECT_EQ(WinAlarm(HWND_DESKTOP, WA_ERROR), TRUE);
    EXPECT_EQ(calls, (std::vector<USHORT>{WA_ERROR, WA_NOTE}));
}

// A GUI backend that shows nothing and records the alarms it sounds, with
// the thread that sounded each.
class AlarmBackend : public plat::core::Backend {
  public:
    using Window = plat::core::Window;
    using ClipboardData = plat::core::ClipboardData;
    std::vector<std::pair<USHORT, std::thread::id>> alarms; // read on the GUI thread only

    bool Start() override { return true; }
    void Stop() override {}
    void Wake() override {}
    void RunModalLoop(Window *) override {}
    void LoopExitRequested() override {}
    void WindowCreated(Window *) override {}
    void WindowDestroyed(Window *) override {}
    void WindowChanged(Window *, plat::core::WindowNotice) override {}
    void ListChanged(Window *, plat::core::ListNotice, long) override {}
    USHORT MessageBoxModal(const plat::MessageBoxCall &) override { return MBID_OK; }
    // Answers at once by calling done itself, so nobody is left waiting for a box that is never
    // shown.
    void MessageBoxAsync(const plat::MessageBoxCall &, std::function<void(USHORT)> done) override {
        done(MBID_OK);
    }
    // Notes the calling thread as well, since the test has to prove where an alarm sounds and not
    // merely that it does.
    void Alarm(USHORT type) override { alarms.emplace_back(type, std::this_thread::get_id()); }
    void SystemFontMetrics(LONG &cx, LONG &cy) override { cx = 8, cy = 16; }
    void ScreenSize(LONG &cx, LONG &cy) override { cx = 1024, cy = 768; }
    HPS GetPS(Window *) override { return 0; }
    BOOL ReleasePS(HPS) override { return TRUE; }
    BOOL QueryFontMetrics(HPS, FONTMETRICS *) override { return FALSE; }
    SHORT DrawText(HPS, const char *, SHORT, const RECTL *, LONG, LONG, USHORT) override { return 0; }
    USHORT PopupMenu(Window *, LONG, LONG, LONG, ULONG) override { return 0; }
    void SetClipboardData(const ClipboardData &) override {}
    USHORT DragOut(Window *, const ClipboardData &) override { return 0; }
};

// With a GUI, the alarm is the backend's, sounded on the GUI thread: at
// once there, and from a worker when the GUI thread's loop comes round
// (the worker does not wait for it). A handler set takes it instead.
TEST(Alarm, SoundsThroughTheBackendOnTheGuiThreadUnlessAHandlerTakesIt) {
    AlarmBackend backend;
    // Set before WinInitialize, so the backend is in place when this thread becomes the GUI
    // thread.
    plat::core::SetBackend(&backend);
    HAB hab = WinInitialize(0); // the first anchor block: this is the GUI thread
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_TRUE(plat::core::IsGuiThread());
    std::thread::id tidGui = std::this_thread::get_id();
    EXPECT_EQ(WinAlarm(HWND_DESKTOP, WA_ERROR), TRUE);
    std::thread worker([] { EXPECT_EQ(WinAlarm(HWND_DESKTOP, WA_NOTE), TRUE); });
    // The join comes before any pumping. If the worker's WinAlarm waited for the GUI thread, the
    // test would hang here.
    worker.join();
    // The first alarm was recorded directly; the worker's needs this loop to be carried over to
    // the GUI thread.
    EXPECT_TRUE(plat::PumpUntil([&] { return backend.alarms.size() == 2; }, 5000));
    std::vector<USHORT> handled;
    plat::SetAlarmHandler([&](USHORT rgf) { handled.push_back(rgf); });
    WinAlarm(HWND_DESKTOP, WA_WARNING);
    plat::SetAlarmHandler(nullptr);
    // The condition never holds, so this just pumps for the given time. An alarm wrongly passed to
    // the backend as well would then show up in its list.
    plat::PumpUntil([] { return false; }, 20);
    EXPECT_EQ(backend.alarms,
              (std::vector<std::pair<USHORT, std::thread::id>>{{WA_ERROR, tidGui}, {WA_NOTE, tidGui}}));
    EXPECT_EQ(handled, std::vector<USHORT>{WA_WARNING});
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    // The backend is a local object, so it has to be taken out before the function ends.
    plat::core::SetBackend(nullptr);
}

TEST_F(WinThread, WindowsAndGeometryGoBackToNothing) {
    // Counted rather than assumed to be 0, because the fixture's own window is alive during the
    // test.
    int cBefore = plat::LiveWindowCount();
    HWND hwndFrame =
        WinCreateWindow(HWND_DESKTOP, WC_FRAME, "f", 0, 10, 10, 200, 100, 0, 0, 1, nullptr, nullptr);
    HWND hwndChild =
        WinCreateWindow(hwndFrame, WC_STATIC, "s", 0, 5, 6, 10, 10, hwndFrame, 0, 2, nullptr, nullptr);
    EXPECT_EQ(WinQueryWindow(hwndChild, QW_PARENT, FALSE), hwndFrame);
    EXPECT_EQ(WinWindowFromID(hwndFrame, 2), hwndChild);
    // With SWP_MOVE alone the two zeros for the size are ignored, and the frame keeps its 200 by
    // 100.
    WinSetWindowPos(hwndFrame, 0, 30, 40, 0, 0, SWP_MOVE);
    POINTL ptl{1, 1};
    WinMapWindowPoints(hwndChild, HWND_DESKTOP, &ptl, 1);
    // The point 1, 1 lies in a child at 5, 6 within a frame now at 30, 40: 1 + 5 + 30 is 36 and 1
    // + 6 + 40 is 47.
    EXPECT_EQ(ptl.x, 36);
    EXPECT_EQ(ptl.y, 47);
    // Destroying the frame has to take its child along; the count and the check on the child's
    // handle both depend on it.
    WinDestroyWindow(hwndFrame);
    EXPECT_EQ(plat::LiveWindowCount(), cBefore);
    EXPECT_FALSE(WinIsWindow(hab, hwndChild));
}

} // namespace
