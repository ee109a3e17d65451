-- Prints far more than a report keeps of a stream (4 MB to each), then fails:
-- its report has the ends of each stream, and its line names the error.
local line = string.rep("chatty ", 14) .. "\n"
for _ = 1, 40000 do
  io.stdout:write(line)
  io.stderr:write(line)
end
error("chatty to the end")
