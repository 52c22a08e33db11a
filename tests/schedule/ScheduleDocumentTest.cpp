/*
 * Tests the two schedule readers. readTaskDocument turns a JSON array of row objects into Task
 * values, drops rows whose summary is true, and normalises only the date fields the flags select.
 * readLinkDocument turns a JSON object of arrays into a map from WBS text to integer ids. Both
 * must return false on any malformed or mistyped input and leave the caller's container untouched;
 * readTaskDocument must also fill the error text when one is passed.
 */
#include "kits/ScheduleDocuments.h"

#include <gtest/gtest.h>

using namespace schedule;

TEST(TaskDocument, ReadsRowsSkipsSummariesAndNormalisesTheFlaggedDates)
{
    // The summary row is dropped, while the other three rows, even the empty object, are kept.
    // That is why three rows are expected.
    const std::string doc = R"([
        {"summary": true, "wbs": "1", "name": "phase"},
        {"wbs": "1.1", "name": "dig", "type": "土方拆除", "notes": "n", "startP": "2017/3/5",
         "finishP": "2017-3-15", "startA": "2017.03.06", "finishA": "soon"},
        {"summary": false, "wbs": "1.2", "startP": null},
        {}
    ])";
    // Expected date fields for each flag set. A field the flags do not select comes out empty. The
    // actual finish "soon" stays empty even when selected, since it does not read as a date.
    struct Case {
        int flags;
        const char* startP;
        const char* finishP;
        const char* startA;
        const char* finishA;
    } cases[] = {
        {PlanDates, "2017-03-05", "2017-03-15", "", ""},
        {ActualDates, "", "", "2017-03-06", ""},
        {PlanDates | ActualDates, "2017-03-05", "2017-03-15", "2017-03-06", ""},
    };
    for (const Case& c : cases) {
        std::vector<Task> rows;
        ASSERT_TRUE(readTaskDocument(doc, c.flags, rows));
        ASSERT_EQ(rows.size(), 3u);
        const Task& t = rows[0];
        EXPECT_EQ(t.wbs, "1.1");
        EXPECT_EQ(t.name, "dig");
        EXPECT_EQ(t.notes, "n");
        // The type text of the first row marks it as a demolition. The row without a type is not
        // one.
        EXPECT_TRUE(t.demolition);
        EXPECT_EQ(t.startP, c.startP);
        EXPECT_EQ(t.finishP, c.finishP);
        EXPECT_EQ(t.startA, c.startA);
        EXPECT_EQ(t.finishA, c.finishA);
        EXPECT_FALSE(rows[1].demolition);
        // A null startP reads as empty text and is not a failure.
        EXPECT_EQ(rows[1].startP, "");
        EXPECT_EQ(rows[2].wbs, "");
    }
}

TEST(TaskDocument, RefusesOtherShapesAndLeavesTheOutputAlone)
{
    // Each document is either not a JSON array of objects or has a field of the wrong JSON type.
    // Summary must be a boolean, and the text fields must be strings.
    const char* docs[] = {
        "",
        "not json",
        "[{\"wbs\": \"1\"}",                          // cut short
        R"({"wbs": "1"})",                            // a task list that is an object
        R"("tasks")",
        R"([1, 2])",                                  // rows that are not objects
        R"([{"wbs": "1"}, []])",
        R"([{"wbs": "1", "summary": "true"}])",       // summary as a text
        R"([{"wbs": "1", "summary": 1}])",
        R"([{"wbs": 1.2}])",                          // texts of another type
        R"([{"wbs": "1", "startP": 20170305}])",
        R"([{"wbs": "1", "notes": ["a"]}])",
        R"([{"wbs": "1", "type": {"k": "拆"}}])",
    };
    for (const char* doc : docs) {
        // The output starts with one marked row, so the test can show that a failed read neither
        // clears nor appends.
        std::vector<Task> rows(1);
        rows[0].wbs = "kept";
        std::string error;
        EXPECT_FALSE(readTaskDocument(doc, PlanDates | ActualDates, rows, &error)) << doc;
        EXPECT_FALSE(error.empty()) << doc;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].wbs, "kept");
    }
}

TEST(TaskDocument, DeepNestingIsRefusedNotThrown)
{
    // A hundred thousand nested arrays must give false rather than an exception escaping the
    // reader.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::vector<Task> rows;
    EXPECT_FALSE(readTaskDocument(deep, PlanDates, rows));
}

TEST(LinkDocument, ReadsIdsAndRefusesOtherShapes)
{
    std::map<std::string, std::vector<int>> links;
    // The value 7.0 is accepted as the integer 7, negative ids are kept, and an empty array gives
    // an empty vector.
    ASSERT_TRUE(readLinkDocument(R"({"1.2.1": [1024, 1025], "1.3": [], "9": [7.0, -3]})", links));
    EXPECT_EQ(links["1.2.1"], (std::vector<int>{1024, 1025}));
    EXPECT_TRUE(links["1.3"].empty());
    EXPECT_EQ(links["9"], (std::vector<int>{7, -3}));

    const char* bad[] = {
        "",
        "[1, 2]",                        // an array, not an object
        R"({"1": 5})",                   // a member that is no array
        R"({"1": "5"})",
        R"({"1": null})",
        R"({"1": [1, "2"]})",            // an id that is no integer
        R"({"1": [1.5]})",
        R"({"1": [true]})",
        R"({"1": [4294967296]})",        // beyond int
        R"({"1": [-2147483649]})",
    };
    for (const char* doc : bad) {
        // A map with one entry, which must come back with exactly that one entry after each
        // refused document.
        std::map<std::string, std::vector<int>> kept{{"k", {1}}};
        EXPECT_FALSE(readLinkDocument(doc, kept)) << doc;
        EXPECT_EQ(kept.size(), 1u) << doc;
    }
}
