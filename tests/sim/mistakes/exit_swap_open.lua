-- os.exit with a swap open.
VellResumeGC()
VellSetCurrentMainPlayer(1)
os.exit(0)
