-- A quit the plug-in arms, and no frame after it before the scripts end.
VellQuitToMenu()
