// A strict reader of one JSON document (RFC 8259), for the check's tests:
// what is wrong with it, or empty when it is one valid document of UTF-8.
#pragma once

#include <string>

std::string JsonProblem(const std::string& text);

// The value of `"key": "..."` in one line of the report's JSON (each touch
// point has a line of its own); empty when the line has none.
std::string Field(const std::string& line, const std::string& key);
