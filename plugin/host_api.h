// The host's start-up record, as the mod-extension layer hands it over.
#pragma once

#include "native/symbols.h"

#include <cstddef>
#include <cstdint>

namespace Vell {

struct ModExtensionApi {
    std::uint64_t version;
    std::uint8_t unused0[16];
    SymbolResolver resolveSymbol;
    std::uint8_t unused1[8];
    const void* (*getGameAddressTable)();
};

static_assert(offsetof(ModExtensionApi, version) == 0x00);
static_assert(offsetof(ModExtensionApi, resolveSymbol) == 0x18);
static_assert(offsetof(ModExtensionApi, getGameAddressTable) == 0x28);

} // namespace Vell
