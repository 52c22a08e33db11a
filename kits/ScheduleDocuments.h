#pragma once

#include "kits/ScheduleTask.h"

#include <map>
#include <string>
#include <vector>

// Reading the page's schedule documents. Both readers check the whole document's shape first
// and report a wrong one with false, so a caller never applies half a document.
namespace schedule {

// Which dates a task document is read for (bit-wise).
enum DateFlags { PlanDates = 1, ActualDates = 2 };

// A JSON array of row objects. Rows whose "summary" is true are left out; the others become
// tasks in document order, with the dates of the halves in `flags` normalised and the other
// halves left empty. A member may be missing or null; a present one must have its type ("summary"
// a bool, the texts strings). False for text that is no JSON or has another shape.
bool readTaskDocument(const std::string& text, int flags, std::vector<Task>& rows,
                      std::string* error = nullptr);

// A JSON object whose members map WBS codes (exact texts) to arrays of integer element ids.
bool readLinkDocument(const std::string& text, std::map<std::string, std::vector<int>>& links,
                      std::string* error = nullptr);

// True when the task type marks a demolition ("拆").
bool isDemolitionType(const std::string& type);

}  // namespace schedule
