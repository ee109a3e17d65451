// The features' installers, run once each by HadesModInit in this order.
#pragma once

#include "native/symbols.h"

namespace Vell {

void InstallLuaLoadCorruptionGuard(SymbolResolver resolver);
void InstallProfileBootHook();
void InstallQuitToMenuHook();
void InstallAnimationSwapHooks(SymbolResolver resolver);
void InstallMagnetismHook(SymbolResolver resolver);

} // namespace Vell
