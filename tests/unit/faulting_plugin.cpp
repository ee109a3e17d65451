// A plug-in whose VellResumeGC faults in its own code, to show that GameSim
// names a crash in a plug-in's code and the call it happened under.
#include <cstdint>

struct lua_State;
extern "C" void lua_pushcclosure(lua_State* L, int (*fn)(lua_State*), int n);
extern "C" void lua_setglobal(lua_State* L, const char* name);

namespace {

int* volatile nowhere = nullptr;

int ResumeGC(lua_State*) {
    return *nowhere;
}

} // namespace

extern "C" __declspec(dllexport) bool HadesModInit(const void*) {
    return true;
}
extern "C" __declspec(dllexport) void HadesModLuaCreated(lua_State* L) {
    lua_pushcclosure(L, ResumeGC, 0);
    lua_setglobal(L, "VellResumeGC");
}
extern "C" __declspec(dllexport) bool HadesModStart() {
    return true;
}
extern "C" __declspec(dllexport) bool HadesModStop() {
    return true;
}
