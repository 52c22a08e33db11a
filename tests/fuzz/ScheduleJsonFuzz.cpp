// libFuzzer target for the schedule's task and link documents, which arrive from the page.
#include "kits/ScheduleDate.h"
#include "kits/ScheduleDocuments.h"
#include "FuzzCheck.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

std::string write(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;  // bytes back as they came, valid UTF-8 or not
    return Json::writeString(builder, value);
}

// A read date is empty or normalised, and normalised dates have ten characters.
bool isReadDate(const std::string& date)
{
    return date.empty() || date.size() == 10;
}

void checkTasks(const std::string& text, int flags)
{
    const schedule::Task marker{true, "untouched"};
    std::vector<schedule::Task> rows{marker};
    std::string error;
    if (!schedule::readTaskDocument(text, flags, rows, &error)) {
        // A refused document leaves the caller's rows alone and says why.
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(rows.size() == 1 && rows[0].wbs == marker.wbs && rows[0].demolition);
        return;
    }
    Json::Value again(Json::arrayValue);
    for (const schedule::Task& t : rows) {
        for (const std::string* d : {&t.startP, &t.finishP, &t.startA, &t.finishA})
            FUZZ_CHECK(isReadDate(*d));
        if (!(flags & schedule::PlanDates))
            FUZZ_CHECK(t.startP.empty() && t.finishP.empty());
        if (!(flags & schedule::ActualDates))
            FUZZ_CHECK(t.startA.empty() && t.finishA.empty());
        Json::Value row(Json::objectValue);
        row["wbs"] = t.wbs;
        row["name"] = t.name;
        row["notes"] = t.notes;
        row["type"] = t.demolition ? "拆除" : "";
        row["startP"] = t.startP;
        row["finishP"] = t.finishP;
        row["startA"] = t.startA;
        row["finishA"] = t.finishA;
        again.append(row);
    }
    // What was read, written back, reads the same.
    std::vector<schedule::Task> reread;
    FUZZ_CHECK(schedule::readTaskDocument(write(again), 0, reread));
    FUZZ_CHECK(reread.size() == rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        FUZZ_CHECK(reread[i].wbs == rows[i].wbs && reread[i].name == rows[i].name &&
                   reread[i].notes == rows[i].notes && reread[i].demolition == rows[i].demolition);
}

void checkLinks(const std::string& text)
{
    const std::map<std::string, std::vector<int>> marker{{"untouched", {7}}};
    std::map<std::string, std::vector<int>> links = marker;
    std::string error;
    if (!schedule::readLinkDocument(text, links, &error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(links == marker);
        return;
    }
    Json::Value again(Json::objectValue);
    for (const auto& [code, ids] : links) {
        Json::Value list(Json::arrayValue);
        for (int id : ids)
            list.append(id);
        again[code] = list;
    }
    std::map<std::string, std::vector<int>> reread;
    FUZZ_CHECK(schedule::readLinkDocument(write(again), reread));
    FUZZ_CHECK(reread == links);
}

}  // namespace

// The first byte picks the date halves, the rest is the document, read as both kinds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int flags = 3;
    if (size > 0) {
        flags = data[0] & 3;
        ++data;
        --size;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkTasks(text, flags);
    checkLinks(text);
    return 0;
}
