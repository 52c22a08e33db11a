/*
 * Turns the page's JSON texts into tasks and link maps using jsoncpp. Errors are reported only
 * through parseJson and fail, which write to the optional error pointer. Each reader builds its
 * result in a local value and moves it into the caller's output only after every check has passed,
 * so the output is untouched whenever false is returned.
 */
#include "kits/ScheduleDocuments.h"

#include "kits/ScheduleDate.h"

#include <json/json.h>

#include <exception>
#include <memory>

namespace schedule {
namespace {

bool parseJson(const std::string& text, Json::Value& root, std::string* error)
{
    Json::CharReaderBuilder builder;
    // Comments in the text are not stored on the parsed values.
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string message;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &root, &message);
    } catch (const std::exception& e) {  // jsoncpp throws past its nesting limit
        message = e.what();
    }
    // A parse failure keeps jsoncpp's own message behind a fixed prefix.
    if (!ok && error)
        *error = "not JSON: " + message;
    return ok;
}

bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// A text member: missing or null read as empty.
bool readText(const Json::Value& row, const char* key, std::string& out)
{
    // On a const value, operator[] gives a null value for a missing member, so missing and null
    // take the same path.
    const Json::Value& v = row[key];
    if (v.isNull()) {
        out.clear();
        return true;
    }
    if (!v.isString())
        return false;
    out = v.asString();
    return true;
}

}  // namespace

bool isDemolitionType(const std::string& type)
{
    // A byte search for the character anywhere in the type text, not an exact match.
    return type.find("拆") != std::string::npos;
}

bool readTaskDocument(const std::string& text, int flags, std::vector<Task>& rows, std::string* error)
{
    Json::Value root;
    if (!parseJson(text, root, error))
        return false;
    if (!root.isArray())
        return fail(error, "task document is not an array");
    std::vector<Task> out;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& row = root[i];
        const std::string where = "task row " + std::to_string(i);
        if (!row.isObject())
            return fail(error, where + " is not an object");
        const Json::Value& summary = row["summary"];
        if (!summary.isNull() && !summary.isBool())
            return fail(error, where + ": \"summary\" is not a bool");
        std::string type, dates[4];
        Task t;
        if (!readText(row, "type", type) || !readText(row, "wbs", t.wbs) ||
            !readText(row, "name", t.name) || !readText(row, "notes", t.notes) ||
            !readText(row, "startP", dates[0]) || !readText(row, "finishP", dates[1]) ||
            !readText(row, "startA", dates[2]) || !readText(row, "finishA", dates[3]))
            return fail(error, where + ": a text member is not a string");
        // Summary rows are skipped only after all their members were type-checked, so a malformed
        // summary row still fails the whole document.
        if (summary.isBool() && summary.asBool())
            continue;
        t.demolition = isDemolitionType(type);
        // A half that is not asked for keeps empty dates, which classify treats as never starting
        // and never ending.
        if (flags & PlanDates) {
            // A text that is not a date normalises to the empty text.
            t.startP = normalizeDate(dates[0]);
            t.finishP = normalizeDate(dates[1]);
        }
        if (flags & ActualDates) {
            t.startA = normalizeDate(dates[2]);
            t.finishA = normalizeDate(dates[3]);
        }
        out.push_back(std::move(t));
    }
    rows = std::move(out);
    return true;
}

bool readLinkDocument(const std::string& text, std::map<std::string, std::vector<int>>& links,
                      std::string* error)
{
    Json::Value root;
    if (!parseJson(text, root, error))
        return false;
    if (!root.isObject())
        return fail(error, "link document is not an object");
    std::map<std::string, std::vector<int>> out;
    for (const std::string& code : root.getMemberNames()) {
        const Json::Value& ids = root[code];
        if (!ids.isArray())
            return fail(error, "links of \"" + code + "\" are not an array");
        // out[code] creates the entry before any id is read, so a code with an empty array still
        // appears, with an empty list.
        std::vector<int>& list = out[code];
        for (Json::ArrayIndex i = 0; i < ids.size(); ++i) {
            // isInt also refuses fractions and values beyond int.
            if (!ids[i].isInt())
                return fail(error, "link of \"" + code + "\" is not an integer element id");
            list.push_back(ids[i].asInt());
        }
    }
    links = std::move(out);
    return true;
}

}  // namespace schedule
