assert(FIRST_RAN, "the first script did not run first")
print("second sees first")
