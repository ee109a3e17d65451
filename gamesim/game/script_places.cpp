#include "script_places.h"

#include "script_contract.h"

#include <lua.hpp>

#include <cstdio>

namespace sim {
namespace {

lua_State* scriptThread = nullptr;

// The resumes in progress, the innermost last: which thread resumed which
// coroutine (by coroutine.resume or a function of coroutine.wrap's). Plain
// data, bounded as Lua bounds nested C calls.
struct Resume {
    lua_State* by;
    lua_State* coroutine;
};
constexpr int kResumes = 256;
Resume resumes[kResumes];
int resumeCount = 0;
lua_CFunction wrapFunction = nullptr;

// A loaded file's chunk name is "@" and its path as given; any other chunk
// (a string given to load) has only its short form.
const char* PathOf(const lua_Debug& ar) {
    return ar.source[0] == '@' ? ar.source + 1 : ar.short_src;
}

// The innermost frame of L with a current line, from `level` outward.
bool InnermostLine(lua_State* L, int level, lua_Debug* ar) {
    for (; lua_getstack(L, level, ar); ++level)
        if (lua_getinfo(L, "Sl", ar) && ar->currentline > 0) return true;
    return false;
}

// The frame ScriptPlace names: for a coroutine with no line of its own, the
// line that resumed it, and so on outward; the scripts' thread last.
bool PlaceFrame(lua_State* L, int level, lua_Debug* ar) {
    if (InnermostLine(L, level, ar)) return true;
    lua_State* resumed = L;
    for (int k = resumeCount - 1; k >= 0; --k) {
        if (resumes[k].coroutine != resumed) continue;
        if (InnermostLine(resumes[k].by, 0, ar)) return true;
        resumed = resumes[k].by;
    }
    return scriptThread && scriptThread != L && InnermostLine(scriptThread, 0, ar);
}

// The frame an error raised from `level` of L was raised at. An error
// carried out of a coroutine by a function of coroutine.wrap's was raised in
// that coroutine, whose stack stays as it was when it died.
bool RaisedFrame(lua_State* L, int level, lua_Debug* ar) {
    for (int k = 0; k < kResumes; ++k) {
        if (!lua_checkstack(L, 2) || !lua_getstack(L, level, ar) || !lua_getinfo(L, "f", ar)) break;
        lua_State* coroutine = nullptr;
        if (lua_tocfunction(L, -1) == wrapFunction && lua_getupvalue(L, -1, 1)) {
            coroutine = lua_tothread(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (!coroutine || lua_status(coroutine) <= LUA_YIELD) break;
        L = coroutine;
        level = 0;
    }
    return PlaceFrame(L, level, ar);
}

constexpr std::size_t kShownCharacters = 60;

// The length of the well-formed UTF-8 sequence that `text` starts with (1 to
// 4 bytes), or 0 when its first byte starts none.
std::size_t SequenceLength(const unsigned char* text, std::size_t size) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (length == 0 || size < length || text[1] < low || text[1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (text[k] < 0x80 || text[k] > 0xBF) return 0;
    return length;
}

} // namespace

void SetScriptThread(lua_State* L) {
    scriptThread = L;
}

void SetWrapFunction(lua_CFunction wrapped) {
    wrapFunction = wrapped;
}

void NoteThreadRuns(lua_State* L) {
    // A thread that runs again is past the resumes it made.
    for (int k = resumeCount - 1; k >= 0; --k) {
        if (resumes[k].by != L) continue;
        resumeCount = k;
        return;
    }
}

void NoteResume(lua_State* by, lua_State* coroutine) {
    if (coroutine && resumeCount < kResumes) resumes[resumeCount++] = {by, coroutine};
}

bool WaitsOnResume(lua_State* L) {
    for (int k = 0; k < resumeCount; ++k)
        if (resumes[k].by == L) return true;
    return false;
}

std::string ScriptPlace(lua_State* L, int level) {
    lua_Debug ar;
    if (!PlaceFrame(L, level, &ar)) return "";
    return std::string(PathOf(ar)) + ":" + std::to_string(ar.currentline) + ":";
}

std::string Quoted(const char* text, std::size_t size) {
    // Counted in characters, cut between two: the line stays valid UTF-8
    // (reports carry it into XML). A byte that starts no character, or a
    // control byte, is one character, escaped.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::string shown = "\"";
    std::size_t characters = 0;
    for (std::size_t at = 0; at < size; ++characters) {
        std::size_t length = SequenceLength(bytes + at, size - at);
        const bool escaped = length == 0 || bytes[at] < 0x20 || bytes[at] == 0x7F;
        if (length == 0) length = 1;
        if (characters < kShownCharacters && escaped) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%u", bytes[at]);
            shown += escape;
        } else if (characters < kShownCharacters) {
            shown.append(text + at, length);
        }
        at += length;
    }
    if (characters <= kShownCharacters) return shown + "\"";
    return shown + "...\" (" + std::to_string(characters) + " characters)";
}

int ScriptErrorMessage(lua_State* L) {
    // The error ends the run's protected call, and any plug-in call in it.
    ScriptRunFailed();
    if (lua_type(L, 1) == LUA_TSTRING) return 1;
    // Only plain data lives here: __tostring may raise, and a raise skips
    // this frame's destructors. Level 1 raised it (error, or the plug-in's).
    lua_Debug ar;
    if (RaisedFrame(L, 1, &ar))
        lua_pushfstring(L, "%s:%d: ", PathOf(ar), ar.currentline);
    else
        lua_pushliteral(L, "");
    // The object at 1, its place at 2, then its text.
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) != LUA_TSTRING) lua_pop(L, 1);
    if (lua_gettop(L) == 2) lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    lua_concat(L, 2);
    return 1;
}

} // namespace sim
