-- Helpers for the GameSim test scripts: named cases whose failures are all
-- collected, and the plug-in's log read back line by line.
T = { failures = {}, cases = 0 }

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

function T.eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", what or "value", show(expected), show(actual)), 2)
  end
end

function T.truthy(value, what)
  if not value then error((what or "condition") .. " does not hold", 2) end
end

-- Calls fn and expects a Lua error whose message is exactly `text`.
function T.raises(text, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok then error("expected the error " .. show(text) .. ", got none", 2) end
  if err ~= text then error("expected the error " .. show(text) .. ", got " .. show(err), 2) end
end

function T.case(name, fn)
  T.cases = T.cases + 1
  local ok, err = pcall(fn)
  if not ok then T.failures[#T.failures + 1] = name .. ": " .. tostring(err) end
end

-- Log lines without the "[VELL] " prefix.
function T.log()
  local lines = {}
  for i, line in ipairs(Sim.LogLines()) do
    if line:sub(1, 7) ~= "[VELL] " then error("log line without prefix: " .. line) end
    lines[i] = line:sub(8)
  end
  return lines
end

function T.mark() return #Sim.LogLines() end

-- The lines logged since `mark`.
function T.since(mark)
  local lines, all = {}, T.log()
  for i = mark + 1, #all do lines[#lines + 1] = all[i] end
  return lines
end

-- Expects exactly `expected` (a list of lines) to have been logged since `mark`.
function T.logged(mark, expected, what)
  local got = T.since(mark)
  for i = 1, math.max(#got, #expected) do
    if got[i] ~= expected[i] then
      error(string.format("%s: log line %d: expected %s, got %s", what or "log", i,
        show(expected[i]), show(got[i])), 2)
    end
  end
end

function T.contains(lines, line)
  for _, l in ipairs(lines) do if l == line then return true end end
  return false
end

function T.finish()
  if #T.failures > 0 then
    error(#T.failures .. " of " .. T.cases .. " cases failed:\n  " .. table.concat(T.failures, "\n  "), 0)
  end
  print(string.format("all %d cases passed", T.cases))
end
