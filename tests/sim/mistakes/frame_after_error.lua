-- frame_after_stop.lua's callback, with the scripts ending in an error: no
-- script code runs after the plug-in is stopped then either.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or ""
dofile(here .. "frame_after_stop.lua")
error({ code = 7 })
