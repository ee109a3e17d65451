/*
 * Loads a stream's file for a report, holding little more than its two ends in memory however long
 * it is. The size measured first decides the path: a short file is read in one piece, a long one
 * as a head and a tail joined around the note. ReadAt does the reading with 64-bit offsets.
 * PlainLineEnds comes last on both paths, so the lengths, the offsets and the count in the note
 * are all in raw file bytes.
 */
#include "run_output.h"

#include <cstdint>
#include <cstdio>

namespace gamesim {
namespace {

bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Reads `count` bytes at `offset` onto `text`.
void ReadAt(std::FILE* file, std::int64_t offset, std::size_t count, std::string& text) {
    // A failed seek or a short read shrinks the text back to the bytes that came, so no zero
    // padding stays at its end.
    const std::size_t at = text.size();
    text.resize(at + count);
    if (_fseeki64(file, offset, SEEK_SET) != 0) count = 0;
    text.resize(at + (count ? std::fread(&text[at], 1, count, file) : 0));
}

// "\r\n" as "\n", in place.
void PlainLineEnds(std::string& text) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n'))
            text[kept++] = text[k];
    text.resize(kept);
}

} // namespace

std::string ReadRunOutput(const std::wstring& path, const std::string& whole, std::size_t edge) {
    std::string text;
    std::FILE* file = _wfopen(path.c_str(), L"rbN");
    if (!file) return text;
    std::int64_t size = 0;
    if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
    const auto length = static_cast<std::uint64_t>(size > 0 ? size : 0);
    if (length <= 2 * static_cast<std::uint64_t>(edge)) {
        ReadAt(file, 0, static_cast<std::size_t>(length), text);
        std::fclose(file);
        PlainLineEnds(text);
        return text;
    }
    std::string head, tail;
    ReadAt(file, 0, edge, head);
    ReadAt(file, size - static_cast<std::int64_t>(edge), edge, tail);
    std::fclose(file);
    // Cut between characters, not inside one (the head ends before a
    // character it would cut; the tail starts after one).
    std::size_t headEnd = head.size();
    for (int k = 0; k < 4 && headEnd > 0 && Continuation(head[headEnd - 1]); ++k)
        --headEnd;
    // A head ending in E2 82 loses 82 in the loop and E2 here. A complete character of several
    // bytes at the end goes the same way and counts as cut.
    if (headEnd > 0 && static_cast<unsigned char>(head[headEnd - 1]) >= 0xC0) --headEnd;
    std::size_t tailStart = 0;
    while (tailStart < 3 && tailStart < tail.size() && Continuation(tail[tailStart]))
        ++tailStart;
    const std::uint64_t cut = length - headEnd - (tail.size() - tailStart);
    text.reserve(2 * edge + 200);
    text.append(head, 0, headEnd);
    text += "\n[GameSim: " + std::to_string(cut) + " bytes cut here; " +
            (whole.empty() ? std::string("--keep-logs DIR keeps the whole text")
                           : "the whole text is in " + whole) +
            "]\n";
    text.append(tail, tailStart, std::string::npos);
    PlainLineEnds(text);
    return text;
}

} // namespace gamesim
