// A run's output as the reports carry it: a chatty script can print hundreds
// of megabytes, so each stream is cut to its first and last part, with a
// note of how much was left out and where the whole text is.
#pragma once

#include <cstddef>
#include <string>

namespace gamesim {

// How much of each end of a stream a report keeps.
constexpr std::size_t kReportedEdge = 512 * 1024;

// The file's text with Windows line ends as "\n": whole when it is at most
// two edges long, else its first and last `edge` bytes around a line saying
// how many bytes were cut and that `whole` (a path, or empty when the run's
// files are not kept) holds them all. Empty when it cannot be read.
std::string ReadRunOutput(const std::wstring& path, const std::string& whole,
                          std::size_t edge = kReportedEdge);

} // namespace gamesim
