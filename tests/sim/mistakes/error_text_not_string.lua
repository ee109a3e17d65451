-- An error object whose __tostring gives no string.
VellResumeGC()
error(setmetatable({}, { __tostring = function() return 42 end }))
