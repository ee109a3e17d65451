-- The mod authors' reference and the editor definitions cover exactly the
-- functions the plug-in registers.
local function read(path)
  local file = assert(io.open(path, "rb"))
  local text = file:read("*a")
  file:close()
  return text
end

local registered = {}
for name, value in pairs(_G) do
  if name:find("^Vell") and type(value) == "function" then registered[name] = true end
end

T.case("22 functions are registered", function()
  local n = 0
  for _ in pairs(registered) do n = n + 1 end
  T.eq(n, 22, "registered")
end)

T.case("the definitions declare each with its parameters", function()
  local text = read(ROOT .. "/docs/library/VellGame.lua")
  T.truthy(text:find("^%-%-%-@meta"), "---@meta first")
  local declared = {}
  for doc, name, params in text:gmatch("(\n[^\n]*%-%-%-[^\n]*\n)function (Vell%w+)%(([^)]*)%)") do
    declared[name] = params
  end
  for name in pairs(registered) do T.truthy(declared[name], name .. " declared") end
  for name, params in pairs(declared) do
    T.truthy(registered[name], name .. " is a registered function")
    for param in params:gmatch("%w+") do
      T.truthy(text:find("%-%-%-@param " .. param .. " "), name .. " documents " .. param)
    end
  end
end)

T.case("the Sim definitions declare exactly the Sim table's functions", function()
  local text = read(ROOT .. "/docs/library/Sim.lua")
  T.truthy(text:find("^%-%-%-@meta"), "---@meta first")
  local declared = {}
  for name in text:gmatch("\nfunction Sim%.(%w+)%(") do declared[name] = true end
  for name, value in pairs(Sim) do
    if type(value) == "function" then T.truthy(declared[name], "Sim." .. name .. " declared") end
  end
  for name in pairs(declared) do T.eq(type(Sim[name]), "function", "Sim." .. name .. " exists") end
end)

T.case("the luacheck settings know exactly the plug-in's functions and Sim", function()
  local settings = { files = {} } -- luacheck gives the settings a files table
  local chunk = assert(loadfile(ROOT .. "/.luacheckrc", "t", setmetatable(settings, { __index = _G })))
  chunk()
  local known = {}
  for _, name in ipairs(settings.read_globals) do known[name] = true end
  for name in pairs(registered) do T.truthy(known[name], name .. " in .luacheckrc") end
  for name in pairs(known) do T.truthy(registered[name], name .. " in .luacheckrc is the plug-in's") end
  local fields = {}
  for _, name in ipairs(settings.read_globals.Sim.fields) do fields[name] = true end
  for name, value in pairs(Sim) do
    if type(value) == "function" then T.truthy(fields[name], "Sim." .. name .. " in .luacheckrc") end
  end
  for name in pairs(fields) do T.eq(type(Sim[name]), "function", "Sim." .. name .. " in .luacheckrc exists") end
end)

T.case("the reference names each", function()
  local text = read(ROOT .. "/docs/lua-api.md")
  for name in pairs(registered) do T.truthy(text:find("`" .. name .. "%("), name .. " in docs/lua-api.md") end
end)

T.finish()
