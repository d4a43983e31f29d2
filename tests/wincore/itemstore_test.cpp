// The front-coded item storage of list boxes, against a plain vector of
// strings doing the same.
#include "wincore.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using plat::core::ItemStore;

// One change to a list: append, insert, set or erase at an index.
struct Step {
    char op; // 'a', 'i', 's', 'e', or 'c' to clear
    // Read by 'i', 's' and 'e'; steps that append or clear pass 0. For 'i' it may equal the count,
    // which inserts at the end, while 's' and 'e' need an existing item because the model's vector
    // does not check its bounds.
    long index;
    std::string text;
};

// Makes the same change to the store and then to the model. A failed ASSERT_TRUE returns from this
// function alone and leaves the model unchanged, so a caller that must stop has to look at
// HasFatalFailure() itself.
void Apply(ItemStore &store, std::vector<std::string> &model, const Step &step) {
    switch (step.op) {
    case 'a': {
        size_t cch = 0;
        // Append takes a terminated string and reports the length it kept, whereas Insert and Set
        // are given pointer and length. The check on cch holds only for texts within kcchMaxText
        // and without an embedded zero.
        ASSERT_TRUE(store.Append(step.text.c_str(), &cch));
        EXPECT_EQ(cch, step.text.size());
        model.push_back(step.text);
        break;
    }
    case 'i':
        ASSERT_TRUE(store.Insert(step.index, step.text.data(), step.text.size()));
        model.insert(model.begin() + step.index, step.text);
        break;
    case 's':
        ASSERT_TRUE(store.Set(step.index, step.text.data(), step.text.size()));
        model[(size_t)step.index] = step.text;
        break;
    case 'e':
        store.Erase(step.index);
        model.erase(model.begin() + step.index);
        break;
    case 'c':
        store.Clear();
        model.clear();
        break;
    }
}

// Every item read back by each way of reading, in order and backwards.
void ExpectSame(const ItemStore &store, const std::vector<std::string> &model) {
    // The indexes below come from the model, so a differing count has to stop the comparison
    // before the store is asked for an item it lacks.
    ASSERT_EQ(store.Count(), (long)model.size());
    for (size_t n = 0; n < 2 * model.size(); n++) {
        // With three items n runs from 0 to 5 and i takes 0, 1, 2, 2, 1, 0. The last item is thus
        // read twice running, and each later step back asks for the item before the one just read.
        long i = n < model.size() ? (long)n : (long)(2 * model.size() - 1 - n);
        const std::string &want = model[(size_t)i];
        ASSERT_EQ(store.Length(i), want.size()) << "item " << i;
        ASSERT_EQ(store.Text(i), want) << "item " << i;
        // Eight bytes hold seven characters and the terminator, so "C:\DIR0\SUB\FILE0.TXT" must
        // come back as "C:\DIR0" with 7 returned. Shorter texts come back whole.
        char ach[8];
        size_t cch = store.CopyText(i, ach, sizeof ach);
        ASSERT_EQ(std::string(ach, cch), want.substr(0, sizeof ach - 1)) << "item " << i;
        ASSERT_EQ(ach[cch], 0);
    }
}

// Ten successive numbers share a directory: Line(36) and Line(37) have the 17 characters
// "C:\DIR3\SUB\FILE3" in common, while Line(39) and Line(40) already part after "C:\DIR".
std::string Line(int i) {
    return "C:\\DIR" + std::to_string(i / 10) + "\\SUB\\FILE" + std::to_string(i) + ".TXT";
}

// The text maker is a plain function pointer, so the lambdas passed here cannot capture anything;
// a text has to follow from its index alone.
std::vector<Step> Appends(int c, std::string (*pfnText)(int) = Line) {
    std::vector<Step> steps;
    for (int i = 0; i < c; i++)
        steps.push_back({'a', 0, pfnText(i)});
    return steps;
}

std::vector<Step> Concat(std::vector<Step> a, const std::vector<Step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char *name;
    std::vector<Step> steps;
};

// Indexes refer to the list as the earlier steps left it. In the case where erasing changes the
// next item's shared part, 70 items less three leave 67, so erasing index 66 takes the last one.
std::vector<Case> Cases() {
    std::string s259(259, 'x');
    // Has the length of s259 and its first 200 characters, so the two next to each other share a
    // long prefix and still differ in a long tail.
    std::string s259b = std::string(200, 'x') + std::string(59, 'y');
    return {
        {"shared prefixes", Appends(100)},
        {"no shared prefix",
         Appends(70, [](int i) { return std::string(1, (char)('A' + i % 26)) + std::to_string(i); })},
        {"every text equal", Appends(70, [](int) { return std::string("C:\\SAME.TXT"); })},
        {"each text a prefix of the next", Appends(80, [](int i) { return std::string((size_t)i, 'p'); })},
        {"each text a prefix of the one before",
         Appends(80, [](int i) { return std::string((size_t)(80 - i), 'q'); })},
        {"empty texts", Concat(Appends(3, [](int) { return std::string(); }),
                               Concat(Appends(40), Appends(40, [](int) { return std::string(); })))},
        {"259-character lines",
         {{'a', 0, s259}, {'a', 0, s259b}, {'a', 0, s259}, {'a', 0, "x"}, {'a', 0, s259b}}},
        {"longest texts kept whole and longer ones cut",
         {{'a', 0, std::string(ItemStore::kcchMaxText, 'L')},
          {'a', 0, std::string(ItemStore::kcchMaxText, 'L') + "M"},
          {'a', 0, "short"}}},
        {"across block boundaries", Appends(200)},
        {"insert in the middle of a block",
         Concat(Appends(64),
                {{'i', 5, "C:\\DIR0\\SUB\\FILE4.TX"}, {'i', 5, ""}, {'i', 0, "Z"}, {'i', 33, "C:\\D"}})},
        {"insert at a block boundary", Concat(Appends(64), {{'i', 32, Line(31) + "X"}, {'i', 31, Line(30)}})},
        {"many inserts in one place",
         [] {
             std::vector<Step> steps = Appends(40);
             // Every insert goes to index 20 and pushes the earlier ones back, so the new items
             // end up in reverse order at 20 to 119, with the old items 20 to 39 behind them.
             for (int i = 0; i < 100; i++)
                 steps.push_back({'i', 20, Line(i) + "/" + std::to_string(i)});
             return steps;
         }()},
        {"set changes the next item's shared part",
         Concat(Appends(40), {{'s', 3, "C:\\DIR0\\SU"}, {'s', 4, "Q"}, {'s', 0, ""}, {'s', 39, Line(0)}})},
        {"set to a long text in a full block",
         Concat(Appends(64), {{'s', 10, std::string(9000, 'w')}, {'a', 0, "after"}})},
        {"erase changes the next item's shared part",
         Concat(Appends(70), {{'e', 0, ""}, {'e', 5, ""}, {'e', 30, ""}, {'e', 66, ""}, {'e', 31, ""}})},
        {"erase a longer-sharing item between short ones",
         {{'a', 0, "ab"},
          {'a', 0, "abcdef"},
          {'a', 0, "abcdeg"},
          {'a', 0, "abcdeh"},
          {'e', 1, ""},
          {'e', 1, ""},
          {'a', 0, "abcdei"}}},
        {"erase whose next item grows its length field",
         {{'a', 0, std::string(100, 'a')},
          {'a', 0, "b"},
          {'a', 0, "b" + std::string(99, 'c')},
          {'e', 1, ""},
          {'a', 0, "x"}}},
        {"erase down to nothing and append again",
         [] {
             std::vector<Step> steps = Appends(40);
             // Runs from index 39 down to 0, so each erase takes the item that is last at that
             // moment and the fortieth leaves the list empty for the appends that follow.
             for (int i = 0; i < 40; i++)
                 steps.push_back({'e', 39 - i, ""});
             return Concat(steps, Appends(5));
         }()},
        {"erase the last items then append",
         Concat(Appends(40), {{'e', 39, ""}, {'e', 38, ""}, {'a', 0, Line(38)}})},
        {"clear and reuse", Concat(Appends(100), Concat({{'c', 0, ""}}, Appends(50)))},
    };
}

TEST(ItemStore, EachCaseReadsBackLikeAVectorOfStrings) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        ItemStore store;
        std::vector<std::string> model;
        for (const Step &step : c.steps) {
            // The model keeps what it is given, and Apply expects the whole text to be stored, so
            // both get the text already cut to kcchMaxText.
            std::string text = step.text.substr(0, ItemStore::kcchMaxText);
            Apply(store, model, {step.op, step.index, text});
            ASSERT_FALSE(HasFatalFailure());
        }
        ExpectSame(store, model);
    }
}

TEST(ItemStore, AppendStopsAtTheTerminatorAndCutsOverlongTexts) {
    ItemStore store;
    size_t cch = 0;
    // The literal goes on after an embedded zero. Its eight characters before the zero are what
    // Append may keep, as it is given no length.
    ASSERT_TRUE(store.Append("C:\\A.TXT\0hidden", &cch));
    EXPECT_EQ(cch, 8u);
    std::string longer(ItemStore::kcchMaxText + 10, 'n');
    ASSERT_TRUE(store.Append(longer.c_str(), &cch));
    EXPECT_EQ(cch, ItemStore::kcchMaxText);
    // Inserting at 0 moves the two appended items up by one, so the short text is read at 1 and
    // the first long one at 2 below.
    ASSERT_TRUE(store.Insert(0, longer.data(), longer.size()));
    EXPECT_EQ(store.Text(1), "C:\\A.TXT");
    EXPECT_EQ(store.Length(0), ItemStore::kcchMaxText);
    EXPECT_EQ(store.Length(2), ItemStore::kcchMaxText);
}

TEST(ItemStore, LinesSharingTheirDirectoriesTakeAFractionOfTheirText) {
    ItemStore store;
    std::vector<std::string> model;
    size_t cbText = 0;
    for (int i = 0; i < 200000; i++) {
        Apply(store, model, {'a', 0, Line(i)});
        // Counts a terminator with each text, as a plain array of C strings would need it; half of
        // that sum is the bound for Bytes().
        cbText += model.back().size() + 1;
    }
    EXPECT_LT(store.Bytes(), cbText / 2);
    ExpectSame(store, model);
    store.Clear();
    EXPECT_EQ(store.Bytes(), 0u);
    EXPECT_EQ(store.Count(), 0);
}

TEST(ItemStore, RewritesLeaveNoGrowingWasteBehind) {
    ItemStore store;
    std::vector<std::string> model;
    for (int i = 0; i < 64; i++)
        Apply(store, model, {'a', 0, Line(i)});
    // Every set rewrites a block elsewhere: the old copies must not pile up.
    for (int i = 0; i < 50000; i++)
        Apply(store, model, {'s', i % 64, Line(i)});
    ExpectSame(store, model);
    // The 64 live texts have at most 28 characters each, less than 2 KB together. The 4 MiB bound
    // leaves room for some waste but not for waste that grows with the number of sets.
    EXPECT_LE(store.Bytes(), 4u << 20);
}

// Random changes, weighted towards appends as a search makes them, with
// texts drawn from a few directories so that neighbours share prefixes.
TEST(ItemStore, RandomChangesMatchTheModel) {
    // A fixed seed gives the same sequence on each run, so the step number printed on failure
    // leads back to the same change.
    std::mt19937 rng(1989);
    const char *const apszDirs[] = {"C:\\", "C:\\DOC\\", "C:\\DOC\\OLD\\", "D:\\SRC\\LIB\\X\\", ""};
    auto text = [&] {
        std::string s = apszDirs[rng() % 5];
        int cch = (int)(rng() % 12);
        for (int i = 0; i < cch; i++)
            s += (char)('A' + rng() % 4);
        // About one text in fifty gets a tail of 200 to 259 equal letters, which mixes long items
        // in among the short ones.
        if (rng() % 50 == 0)
            s += std::string(200 + rng() % 60, 'Z');
        return s;
    };
    ItemStore store;
    std::vector<std::string> model;
    for (int n = 0; n < 20000; n++) {
        // Out of 10000, 6000 append, 1500 insert, 1200 set, 1298 erase and 2 clear, which makes
        // about four clears in 20000 steps. An empty list must append, since set and erase take a
        // remainder by the count.
        unsigned r = rng() % 10000;
        long c = (long)model.size();
        Step step;
        if (r < 6000 || c == 0)
            step = {'a', 0, text()};
        else if (r < 7500)
            step = {'i', (long)(rng() % (unsigned)(c + 1)), text()};
        else if (r < 8700)
            step = {'s', (long)(rng() % (unsigned)c), text()};
        else if (r < 9998)
            step = {'e', (long)(rng() % (unsigned)c), ""};
        else
            step = {'c', 0, ""};
        Apply(store, model, step);
        ASSERT_FALSE(HasFatalFailure()) << "step " << n;
        // The full comparison reads each item twice, so it runs at step 0 and then every 997
        // steps, with a last one after the loop.
        if (n % 997 == 0)
            ExpectSame(store, model);
    }
    ExpectSame(store, model);
}

} // namespace
