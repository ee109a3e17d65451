// The plug-in's log file as a test program sees it: beside the program.
#pragma once

#include "plugin/log.h"

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace testlog {

inline std::string Path() {
    return Vell::ModuleDirectory() + "\\vell_native.log";
}

inline void Clear() {
    DeleteFileA(Path().c_str());
}

inline std::vector<std::string> Lines() {
    std::ifstream file(Path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

} // namespace testlog
