// The simulated game: the classes of namespace sgg with the layouts, names
// and signatures the plug-in relies on. Everything else about them is ours.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

// A game module built with SIMGAME_WITHOUT_<NAME> lacks that one symbol: the
// member keeps its behaviour under another name that no lookup knows.
#ifdef SIMGAME_WITHOUT_CHECKPOINT
#define SGG_SAVE_VALID_CHECKPOINT SaveValidCheckpointUnnamed
#else
#define SGG_SAVE_VALID_CHECKPOINT SaveValidCheckpoint
#endif
#ifdef SIMGAME_WITHOUT_SAVE_ON_LOAD
#define SGG_SAVE_ON_LOAD SaveOnLoadUnnamed
#else
#define SGG_SAVE_ON_LOAD SaveOnLoad
#endif
#ifdef SIMGAME_WITHOUT_GO_TO_MAIN_MENU
#define SGG_GO_TO_MAIN_MENU GoToMainMenuUnnamed
#else
#define SGG_GO_TO_MAIN_MENU GoToMainMenu
#endif

namespace sgg {

struct HashGuid {
    std::uint32_t id;
};

struct Player;

// Every animated or updated object of the game. Units are things too.
struct Thing {
    void* vtable;
    std::uint32_t kind; // 0x08
    std::uint32_t unknown0c;
    const char* currentAnimation; // what the game last applied, for the sim
    const char* moveAnimation;
    // Taken from the spawn data the unit was made from.
    std::uint32_t health;
    std::uint32_t speed;
    char templateName[0x48 - 0x28];
    std::uint32_t id; // 0x48
    std::uint32_t unknown4c;
    const char* blendAnimation; // what the game applied for the blend of the last set
    std::uint8_t unknown58[0x128 - 0x58];
    lua_State* luaState; // 0x128
    std::int32_t luaRef; // 0x130
    std::uint8_t unknown134[0x520 - 0x134];
    void* spawnData; // 0x520
    std::uint8_t unknown528[0x658 - 0x528];
    Player* ownerPlayer; // 0x658
    std::uint8_t unknown660[0x20];

    struct Animation* SetAnimation(HashGuid name, bool a, bool b, bool c, HashGuid blend);
};
static_assert(offsetof(Thing, kind) == 0x08);
static_assert(offsetof(Thing, id) == 0x48);
static_assert(offsetof(Thing, luaState) == 0x128);
static_assert(offsetof(Thing, luaRef) == 0x130);
static_assert(offsetof(Thing, spawnData) == 0x520);
static_assert(offsetof(Thing, ownerPlayer) == 0x658);

struct Unit : Thing {
    void PlayMoveAnimation(bool restart);
    std::uint64_t IsPlayingMoveAnimation();
};

constexpr std::uint32_t kUnitKind = 0x200111;
constexpr std::uint32_t kSkullAmmoKind = 145;
constexpr std::size_t kSpawnDataSize = 216;

// What a unit is made from. The plug-in copies it whole and changes the id.
struct SpawnData {
    std::uint32_t tag;  // kSpawnDataTag
    std::uint32_t kind; // the unit's kind
    std::uint8_t unknown08[8];
    std::uint32_t id; // 0x10
    std::uint32_t health;
    std::uint8_t unknown18[8];
    char templateName[32];  // 0x20
    char moveAnimation[32]; // 0x40
    std::uint8_t unknown60[0xD4 - 0x60];
    std::uint32_t speed; // 0xD4, the block's last field
};
static_assert(sizeof(SpawnData) == kSpawnDataSize);
static_assert(offsetof(SpawnData, id) == 0x10);
constexpr std::uint32_t kSpawnDataTag = 0x4E575053; // "SPWN"

// The object that SpawnerGlobal holds and SpawnUnit takes first.
struct UnitSpawner {
    std::uint32_t tag;
};

struct Player {
    std::uint8_t unknown0[3];
    std::uint8_t inputMethodIndex; // 0x03
    std::uint8_t unknown4[4];
    std::uint64_t index; // 0x08
    std::uint8_t unknown10[8];
    Unit* heroUnit;               // 0x18
    std::uint64_t constructedFor; // the index ConstructPlayer was given
    std::uint8_t unknown28[192 - 0x28];
};
static_assert(sizeof(Player) == 192);
static_assert(offsetof(Player, inputMethodIndex) == 0x03);
static_assert(offsetof(Player, index) == 0x08);
static_assert(offsetof(Player, heroUnit) == 0x18);

struct InputMethod {
    std::uint8_t unknown0[0x0C];
    std::uint8_t gamepadIndex; // 0x0C
    std::uint8_t unknown0d[3];
};
static_assert(offsetof(InputMethod, gamepadIndex) == 0x0C);

struct PlayerManager {
    InputMethod** inputMethodsBegin; // 0x00
    InputMethod** inputMethodsEnd;   // 0x08
    void* inputMethodsCapacity;
    Player** playersBegin; // 0x18
    Player** playersEnd;   // 0x20
    void* playersCapacity;
};
static_assert(offsetof(PlayerManager, playersBegin) == 0x18);

struct AnimationData {
    void* vtable;
    std::uint32_t nameId; // 0x08
    std::uint32_t unused;
    const char* name;
};
static_assert(offsetof(AnimationData, nameId) == 0x08);

struct Animation {
    const char* name;
};

struct AnimationManager {
    static HashGuid* GetNameSwap(HashGuid* result, HashGuid name);
    static AnimationData* GetNameSwap(AnimationData* data);
    void Reset();
    std::uint32_t resets;
};

struct MagnetismSystem {
    std::uint8_t UpdateThing(Thing* thing, float dt);
};

struct ScreenManager {
    void SGG_GO_TO_MAIN_MENU();
    std::uint32_t menuCalls;
};

struct RemoteProfileScreen {
    void SetupProfiles();
    void StartOrContinueGame();
};
constexpr std::size_t kScreenManagerField = 0x48;
constexpr std::size_t kContinueFlag = 0x2A8;
constexpr std::size_t kNewGameFlag = 0x2A9;

enum LoadResult : std::int32_t { LoadOk = 0, LoadSkipped = 3 };

struct ProgressManager {
    LoadResult SGG_SAVE_VALID_CHECKPOINT(bool force);
};

struct World {
    void Reset(bool full);
};

struct App {
    void Update(float dt);
};

struct LaunchScreen {
    static std::int32_t SGG_SAVE_ON_LOAD;
};

extern World* world;

} // namespace sgg
