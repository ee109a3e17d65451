assert(PRELUDE_RAN, "the prelude did not run in this test's game")
