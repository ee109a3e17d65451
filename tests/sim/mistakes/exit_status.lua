-- os.exit with a status of the script's own.
VellResumeGC()
os.exit(3)
print("not reached")
