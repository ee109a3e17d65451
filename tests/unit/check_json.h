// A strict reader of one JSON document (RFC 8259), for the check's tests:
// what is wrong with it, or empty when it is one valid document of UTF-8.
#pragma once

#include <string>

std::string JsonProblem(const std::string& text);
