-- An error object that is not a string.
VellResumeGC()
error({ code = 7 })
