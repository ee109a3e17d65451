// The check's report, as text for a player or one JSON document for a
// mod's CI: the touch points, the hooks' forms, one verdict per feature and
// what identifies the build.
#pragma once

#include "vellcheck/mapped_images.h"
#include "vellcheck/touch_check.h"

#include <string>

namespace Vell {

struct Report {
    std::wstring game, lua;
    GameSymbols symbols;
    bool unrelocated = false;
    CheckResult check;
    std::string version; // empty: no version resource
    std::string sha256;
    int status = 0;
};

// 0 when every feature works, 1 otherwise.
int ReportStatus(const CheckResult& check);

std::string ReportText(const Report& report);
std::string ReportJson(const Report& report);

// A bad-input message, in either form.
std::string ErrorText(const std::string& message);
std::string ErrorJson(const std::string& message);

} // namespace Vell
