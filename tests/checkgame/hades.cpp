// A small stand-in for the game's executable, built for the MSVC ABI with a
// PDB as the game is: the functions the plug-in hooks, under the game's
// names, with the entry shapes its hook engine treats differently. It is
// never run, only read by VellCheck and mapped and hooked by its test.
#define NOINLINE __declspec(noinline)

volatile int sink;

namespace sgg {

struct HashGuid {
    unsigned id;
};
class Animation {};
class AnimationData {
  public:
    unsigned name;
};
struct World {
    int resets;
    NOINLINE void Reset(bool keep);
};
World* world;
struct LaunchScreen {
    static int SaveOnLoad;
};
int LaunchScreen::SaveOnLoad = 1;
enum LoadResult { Loaded, Failed };

NOINLINE int ReadThrough(volatile int* p, int n) {
    return *p + n + sink;
}

struct Thing {
    int kind;
    int counter;
};

// An ordinary prologue: the 12-byte patch. Defined as a free function under
// the game's decorated name, which spells its last argument's type out
// where this compiler would refer back to the first's.
extern "C" NOINLINE Animation* ThingSetAnimation(
    Thing* thing, HashGuid name, bool a, bool b, bool c,
    HashGuid blend) __asm__("?SetAnimation@Thing@sgg@@QEAAPEAVAnimation@2@UHashGuid@2@_N11U42@@Z");
Animation* ThingSetAnimation(Thing* thing, HashGuid name, bool a, bool b, bool c, HashGuid blend) {
    static Animation animations[4];
    sink = static_cast<int>(name.id + blend.id) * (a + 2 * b + 4 * c) + thing->kind;
    return &animations[(name.id ^ blend.id) & 3];
}

struct Unit : Thing {
    NOINLINE void PlayMoveAnimation(bool restart);
    NOINLINE unsigned long long IsPlayingMoveAnimation();
};

// A loop whose head is the entry, through a switch table.
NOINLINE void Unit::PlayMoveAnimation(bool restart) {
    volatile int* p = &counter;
    for (;;) {
        switch (*p & 7) {
        case 0:
            *p += 3;
            break;
        case 1:
            *p += 5;
            break;
        case 2:
            *p ^= 9;
            break;
        case 3:
            *p += 2;
            break;
        case 4:
            *p += 7;
            break;
        case 5:
            sink = *p + restart;
            return;
        default:
            *p += 1;
            break;
        }
    }
}

// A loop back to the entry from past the first 12 bytes.
NOINLINE unsigned long long Unit::IsPlayingMoveAnimation() {
    while (++*reinterpret_cast<volatile int*>(&counter) < 20000) {
    }
    return static_cast<unsigned long long>(counter);
}

struct AnimationManager {
    NOINLINE static HashGuid GetNameSwap(HashGuid name);
    NOINLINE static AnimationData* GetNameSwap(AnimationData* data);
    NOINLINE static void Reset();
};

// Shorter than a patch: padding, then the next function.
// A read of a global in the first 12 bytes, before the function's __try:
// its handler's scope covers the call only, so the read moves with the
// 12-byte patch once the scope table is read.
volatile int swapsSeen;
NOINLINE HashGuid AnimationManager::GetNameSwap(HashGuid name) {
    const int seen = swapsSeen;
    __try {
        ReadThrough(&sink, seen + static_cast<int>(name.id));
    } __except (1) {
        sink = 0;
    }
    return HashGuid{static_cast<unsigned>(sink)};
}

// A null check that returns inside the first 12 bytes.
NOINLINE AnimationData* AnimationManager::GetNameSwap(AnimationData* data) {
    if (__builtin_expect(!data, 1)) return nullptr;
    data->name = data->name * 3 + static_cast<unsigned>(sink);
    return data;
}

struct MagnetismSystem {
    NOINLINE unsigned char UpdateThing(Thing* thing, float dt);
};

// A loop back to the entry inside a __try: the compiler gives a load no
// handler of its own, so the function has none.
NOINLINE unsigned char MagnetismSystem::UpdateThing(Thing* thing, float dt) {
    __try {
        while (++*reinterpret_cast<volatile int*>(&thing->counter) < 20000) {
        }
        return static_cast<unsigned char>(dt);
    } __except (1) {
        return 0;
    }
}

// A call in the first bytes under the function's own exception handler.
NOINLINE void AnimationManager::Reset() {
    __try {
        ReadThrough(&sink, 3);
    } __except (1) {
        sink = 0;
    }
}

class RemoteProfileScreen {
    int active;
    NOINLINE void SetupProfiles();
    NOINLINE void StartOrContinueGame();

  public:
    void Run() {
        SetupProfiles();
        StartOrContinueGame();
    }
};

NOINLINE void RemoteProfileScreen::SetupProfiles() {
    for (int k = 0; k < 4; ++k)
        sink = sink * 7 + k + active;
}

NOINLINE void RemoteProfileScreen::StartOrContinueGame() {
    sink = active;
}

struct ProgressManager {
    int saves;
    NOINLINE LoadResult SaveValidCheckpoint(bool force);
};

NOINLINE LoadResult ProgressManager::SaveValidCheckpoint(bool force) {
    if (!force && saves > 3) return Failed;
    saves += 1;
    sink = saves;
    return Loaded;
}

class App {
    float time;
    NOINLINE void Update(float dt);

  public:
    void Run(float dt) { Update(dt); }
};

NOINLINE void App::Update(float dt) {
    time += dt;
    sink = static_cast<int>(time * 60.0f);
}

NOINLINE void World::Reset(bool keep) {
    resets = keep ? resets + 1 : 0;
}

struct ScreenManager {
    NOINLINE void GoToMainMenu();
};

NOINLINE void ScreenManager::GoToMainMenu() {
    sink = 0;
}

} // namespace sgg

extern "C" {
int _fltused;

#ifdef OTHER_BUILD
// Another build of the game: one more function moves everything after it.
NOINLINE int OtherBuildOnly(int n) {
    return n * sink + 11;
}
#endif

// Calls everything once, so that the linker keeps it.
int mainCRTStartup() {
    sgg::Unit unit{};
    sgg::AnimationData data{};
    sgg::RemoteProfileScreen screen;
    sgg::ProgressManager progress{};
    sgg::App app;
    sgg::World w{};
    sgg::ScreenManager screens;
    sgg::MagnetismSystem magnetism;
    sgg::world = &w;
    sgg::ThingSetAnimation(&unit, {1}, true, false, true, {2});
    unit.PlayMoveAnimation(true);
    unit.IsPlayingMoveAnimation();
    sgg::AnimationManager::GetNameSwap(sgg::HashGuid{3});
    sgg::AnimationManager::GetNameSwap(&data);
    sgg::AnimationManager::Reset();
    magnetism.UpdateThing(&unit, 1.0f);
    screen.Run();
    progress.SaveValidCheckpoint(false);
    app.Run(0.5f);
    sgg::world->Reset(true);
    screens.GoToMainMenu();
#ifdef OTHER_BUILD
    sink = OtherBuildOnly(sink);
#endif
    return sgg::LaunchScreen::SaveOnLoad + sink;
}
}
