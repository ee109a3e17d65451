-- An error object whose __tostring gives its text.
VellResumeGC()
error(setmetatable({}, { __tostring = function() return "custom failure" end }))
