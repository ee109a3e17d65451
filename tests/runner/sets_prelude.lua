PRELUDE_RAN = true
-- A prelude's own place for modules, in front of package.path: the tests
-- after it must still find them.
local here = debug.getinfo(1, "S").source:match("^@(.*)[\\/]")
package.path = here .. "/prelude_lib/?.lua;" .. package.path
