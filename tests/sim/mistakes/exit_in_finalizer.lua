-- os.exit from a finalizer, which runs as the state closes after the run
-- ended: the process ends with its status, the end is not begun again.
VellResumeGC()
-- Kept alive until the state closes.
package.loaded.exit_in_finalizer = setmetatable({}, { __gc = function() os.exit(9) end })
print("scripts end")
