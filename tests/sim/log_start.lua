-- Prints the first line of the log this run sees, for the log_removed and
-- log_kept tests (an earlier run's line, or this run's first).
local first = Sim.LogLines()[1]
print("first log line: " .. tostring(first))
