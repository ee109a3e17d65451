-- A helper beside the tests, found from their own folder as "lib.helpers".
local helpers = {}

-- Raises `what` at the caller's line when `value` is false or nil.
function helpers.expect(value, what)
  if not value then error(what, 2) end
  return value
end

return helpers
