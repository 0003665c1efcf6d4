/*
 * Checks PHFetchResultChangeDetails::between against a model of how a grid replays change details,
 * and checks which predicate and sort key forms PHFetchOptions accepts. The randomized test builds
 * two lists from one shared pool of ids and computes the details between them. It then requires
 * that replaying removals, insertions and moves over the old list rebuilds the new list exactly.
 * The fixed test pins the exact index sets for one small case, and the options test separates
 * predicate spellings that set mediaType from ones that throw.
 */
#include "PHFetchOptions.h"
#include "PHFetchResultChangeDetails.h"

#include "NamedException.h"

#include <gtest/gtest.h>

#include <random>

using namespace platform;

namespace {

// What a grid does with the details: drop the removed rows, then put the inserted and moved
// objects at their new rows and the rest, in their old order, into the rows left.
std::vector<std::string> apply(const PHFetchResultChangeDetails& details, const std::vector<std::string>& before,
                               const std::vector<std::string>& after)
{
    // Each removal shrinks the list and each insertion grows it; for example 4 rows before, 1
    // removed and 1 inserted gives 4 rows. The details must not list more removals than there were
    // rows before.
    const size_t newCount = before.size() - details.removedIndexes.size() + details.insertedIndexes.size();
    std::vector<std::optional<std::string>> rows(newCount);
    std::set<size_t> movedFrom;
    for (size_t index : details.insertedIndexes)
        rows.at(index) = after.at(index); // the new objects come from the new result
    // A move puts the old object at its destination row and records the source, so the fill loop
    // below does not place that object a second time.
    for (auto [from, to] : details.moves) {
        rows.at(to) = before.at(from);
        movedFrom.insert(from);
    }
    // Objects that were neither removed nor moved go, in their old order, into the lowest rows
    // still empty; `row` only moves forward, so their relative order is kept.
    size_t row = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (details.removedIndexes.contains(i) || movedFrom.contains(i))
            continue;
        while (row < rows.size() && rows[row])
            ++row;
        // More leftover objects than free rows means the details do not add up; returning an empty
        // list makes the comparison with `after` fail unless `after` is empty too.
        if (row == rows.size())
            return {};
        rows[row] = before[i];
    }
    std::vector<std::string> result;
    for (auto& entry : rows) {
        // A row that nothing filled is the other sign that the details are inconsistent.
        if (!entry)
            return {};
        result.push_back(*entry);
    }
    return result;
}

TEST(PHFetchResultChangeDetailsTest, RandomListsChangeIntoEachOtherThroughTheirDetails)
{
    // The fixed seed makes every round reproducible, and a failing check prints the round number.
    std::mt19937 random(4105);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> pool;
        // The pool size runs from 0 to 29, so empty lists and lists with no overlap are covered as
        // well.
        const size_t poolSize = random() % 30;
        for (size_t i = 0; i < poolSize; ++i)
            pool.push_back("id" + std::to_string(i) + "/L0/001");
        auto pick = [&] {
            std::vector<std::string> list;
            for (const auto& id : pool) {
                // Keeps each id when the remainder is nonzero, that is about two times in three.
                if (random() % 3)
                    list.push_back(id);
            }
            std::shuffle(list.begin(), list.end(), random);
            // Sorting half the lists yields pairs whose shared objects keep their order, which
            // exercises the case with no moves.
            if (random() % 2)
                std::sort(list.begin(), list.end());
            return list;
        };
        const auto before = pick();
        const auto after = pick();
        const auto details = PHFetchResultChangeDetails::between(before, after);
        ASSERT_EQ(apply(details, before, after), after) << round;
        // Every move must start at a valid old row and carry the same object that `after` holds at
        // the destination.
        for (auto [from, to] : details.moves) {
            ASSERT_LT(from, before.size());
            ASSERT_EQ(before[from], after[to]);
        }
    }
}

TEST(PHFetchResultChangeDetailsTest, KeptObjectsInOrderAreNeitherMovedNorChangedUnlessTold)
{
    const std::vector<std::string> before = { "a", "b", "c", "d" };
    const std::vector<std::string> after = { "x", "a", "c", "b" };
    // Of a, b and c, the new order is a, c, b, so a single move suffices. d at old index 3 is
    // removed and x at new index 0 is inserted. Index 2 is reported as changed only because the
    // predicate names c.
    const auto details = PHFetchResultChangeDetails::between(before, after, [](const std::string& id) { return id == "c"; });
    EXPECT_EQ(details.removedIndexes, std::set<size_t>({ 3 }));
    EXPECT_EQ(details.insertedIndexes, std::set<size_t>({ 0 }));
    EXPECT_EQ(details.changedIndexes, std::set<size_t>({ 2 }));
    EXPECT_EQ(details.moves.size(), 1u);
    EXPECT_TRUE(details.hasIncrementalChanges);
}

TEST(PHFetchOptionsTest, OnlyTheMediaTypePredicateAndTheDateKeysAreRead)
{
    // Spaces and tabs around the operator and at either end are accepted.
    for (const char* readable : { "mediaType == %d", "mediaType==%d", "  mediaType  ==\t%d  " }) {
        PHFetchOptions options;
        options.setPredicate(readable, 1);
        EXPECT_EQ(options.mediaType(), 1) << readable;
    }
    // Each of these must throw NamedException and leave mediaType unset: a single =, an object
    // placeholder, a literal, another key, an extra clause, an empty string, and two placeholders.
    for (const char* unreadable : { "mediaType = %d", "mediaType == %@", "mediaType == 1", "mediaSubtype == %d", "mediaType == %d AND x",
                                     "", "mediaType == %d%d" }) {
        PHFetchOptions options;
        try {
            options.setPredicate(unreadable, 1);
            // Reached only when setPredicate accepts the string.
            ADD_FAILURE() << unreadable;
        } catch (const NamedException& exception) {
            EXPECT_EQ(exception.name(), "NSInvalidArgumentException");
        }
        EXPECT_FALSE(options.mediaType());
    }
    PHFetchOptions options;
    // endDate and creationDate are accepted in either direction, while any other key such as title
    // throws.
    options.setSortDescriptors({ { "endDate", false }, { "creationDate", true } });
    EXPECT_EQ(options.sortDescriptors().size(), 2u);
    EXPECT_THROW(options.setSortDescriptors({ { "title", true } }), NamedException);
}

} // namespace
