// A plug-in that leaves a game function changed and lets the host unload
// it, to show that GameSim's check after unloading catches it.
#include <windows.h>

#include <cstdint>

struct HostApi {
    std::uint64_t version;
    std::uint8_t unused0[16];
    std::uint64_t (*resolveSymbol)(const char*);
};

extern "C" __declspec(dllexport) bool HadesModInit(const HostApi* api) {
    auto* code =
        reinterpret_cast<std::uint8_t*>(api->resolveSymbol("sgg::Unit::PlayMoveAnimation"));
    DWORD previous;
    VirtualProtect(code, 1, PAGE_EXECUTE_READWRITE, &previous);
    code[0] ^= 0xFF; // never called afterwards: the sim only checks the bytes
    VirtualProtect(code, 1, previous, &previous);
    return true;
}
extern "C" __declspec(dllexport) void HadesModLuaCreated(void*) {}
extern "C" __declspec(dllexport) bool HadesModStart() {
    return true;
}
extern "C" __declspec(dllexport) bool HadesModStop() {
    return true;
}
