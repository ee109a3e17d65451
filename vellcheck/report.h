// The check's report, as text for a player or one JSON document for a
// mod's CI: for each build checked, the answer, one verdict per feature,
// what to do, and the details (touch points, the hooks' forms, what
// identifies the build) for a bug report.
#pragma once

#include "vellcheck/mapped_images.h"
#include "vellcheck/touch_check.h"

#include <string>
#include <vector>

namespace Vell {

struct Report {
    std::wstring game, lua;
    std::wstring build; // "x64", "x64Vk"; empty when only one was named
    std::string error;  // bad input: this build could not be checked
    std::string advice; // what to do about it, when the file is damaged
    GameSymbols symbols;
    bool unrelocated = false;
    CheckResult check;
    std::string version; // empty: no version resource
    std::string sha256;
    int status = 0;
};

// 0 when every feature works (or is checked when the game runs), 1
// otherwise.
int ReportStatus(const CheckResult& check);

// One build's report, or several builds' one after the other; `brief`
// leaves the details out.
std::string ReportText(const std::vector<Report>& reports, bool brief);
std::string ReportJson(const std::vector<Report>& reports);

// A bad-input message, in either form, with what to do about it when
// `advice` is not empty.
std::string ErrorText(const std::string& message, const std::string& advice = {});
std::string ErrorJson(const std::string& message, const std::string& advice = {});

} // namespace Vell
