/*
 * Tests keyed change observation on a small observable. Each assignment is wrapped in will and did
 * announcements, observers registered with addObserverForKeyPath get the key and a prior flag, and
 * the returned token ends the observation. The first test checks which options give calls at
 * registration, before the change and after it, and in what order. The second checks that nested
 * announcements give a single call at the outermost did, and that ending a token stops its calls.
 * It also checks that a token can end itself inside its own callback and can outlive its object.
 */
#include "KeyValueObserving.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// The setter wraps the assignment in will and did for "value", so prior calls see the old value
// and later calls see the new one.
struct Observable : KeyValueObservable {
    int value = 0;
    void set(int v)
    {
        willChangeValueForKey("value");
        value = v;
        didChangeValueForKey("value");
    }
};

TEST(KeyValueObservingTest, ObserversHearTheirKeyAfterTheChangeAndBeforeItWhenAsked)
{
    Observable object;
    std::vector<std::string> heard;
    // Registered with None, so it must never be called with prior set; a "bad" entry in the log
    // would show that it was.
    auto after = object.addObserverForKeyPath("value", KeyValueObservable::None,
                                              [&](const std::string&, bool prior) { heard.push_back(prior ? "bad" : "after " + std::to_string(object.value)); });
    auto both = object.addObserverForKeyPath("value", KeyValueObservable::Prior | KeyValueObservable::Initial,
                                             [&](const std::string&, bool prior) {
                                                 heard.push_back((prior ? "before " : "both ") + std::to_string(object.value));
                                             });
    // Watches a different key, so an "other" entry would mean announcements for "value" reached
    // it.
    auto other = object.addObserverForKeyPath("other", KeyValueObservable::None, [&](const std::string&, bool) { heard.push_back("other"); });
    EXPECT_EQ(heard, (std::vector<std::string> { "both 0" }));
    heard.clear();
    object.set(7);
    // The prior call comes first with the old value 0, then the later calls with 7 in registration
    // order.
    EXPECT_EQ(heard, (std::vector<std::string> { "before 0", "after 7", "both 7" }));
}

TEST(KeyValueObservingTest, NestedAnnouncementsAreHeardOnceAndEndedObservationsNever)
{
    Observable object;
    int calls = 0;
    std::unique_ptr<NotificationObserverToken> token;
    token = object.addObserverForKeyPath("value", KeyValueObservable::None, [&](const std::string&, bool) {
        ++calls;
        token.reset(); // ends itself from inside its own call
    });
    // Outer will: set nests a second will and did inside it, and the counts show that nothing is
    // delivered until the outermost did.
    object.willChangeValueForKey("value");
    object.set(1);
    EXPECT_EQ(calls, 0);
    object.didChangeValueForKey("value");
    EXPECT_EQ(calls, 1);
    object.set(2);
    // The first call reset the token, so this change reaches no one.
    EXPECT_EQ(calls, 1);
    // A did without its will announces nothing.
    object.didChangeValueForKey("value");

    // Here the object dies before its token, and the token is then ended.
    auto survivor = std::make_unique<Observable>();
    auto late = survivor->addObserverForKeyPath("value", KeyValueObservable::None, [](const std::string&, bool) {});
    survivor.reset();
    late.reset(); // the token outlives its object safely
}

} // namespace
