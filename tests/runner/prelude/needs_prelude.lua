assert(PRELUDE_RAN, "the prelude did not run in this test's game")
assert(require("from_prelude") == "found", "the prelude's module was not found")
