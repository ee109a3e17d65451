// The game calls its own functions through their entries, so that a patch
// written at an entry takes effect. Member functions are called as free
// functions with `this` first, which is how Windows x64 passes them.
#pragma once

#include "sgg.h"

namespace sim {

struct Entries {
    void* setAnimation;
    void* playMoveAnimation;
    void* isPlayingMoveAnimation;
    void* nameSwapById;
    void* nameSwapByData;
    void* animationReset;
    void* updateThing;
    void* setupProfiles;
    void* startOrContinueGame;
    void* saveValidCheckpoint;
    void* appUpdate;
    void* worldReset;
    void* goToMainMenu;
    void* loadBuffer; // luaL_loadbufferx of the Lua library
};

// Filled once at start; read through a volatile pointer so every call really
// goes to the entry as it stands.
extern Entries* volatile entries;
void InitEntries();

sgg::Animation* CallSetAnimation(sgg::Thing* thing, sgg::HashGuid name,
                                 sgg::HashGuid blend = sgg::HashGuid{0});
void CallPlayMoveAnimation(sgg::Unit* unit);
std::uint64_t CallIsPlayingMoveAnimation(sgg::Unit* unit);
std::uint32_t CallNameSwapById(std::uint32_t name);
sgg::AnimationData* CallNameSwapByData(sgg::AnimationData* data);
void CallAnimationReset();
std::uint8_t CallUpdateThing(sgg::Thing* thing, float dt);
void CallSetupProfiles(sgg::RemoteProfileScreen* screen);
void CallStartOrContinueGame(sgg::RemoteProfileScreen* screen);
std::int32_t CallSaveValidCheckpoint(bool force);
void CallAppUpdate(float dt);
void CallWorldReset(sgg::World* world);
void CallGoToMainMenu(sgg::ScreenManager* manager);
int CallLoadBuffer(lua_State* L, const char* buffer, std::size_t size, const char* name);

} // namespace sim
