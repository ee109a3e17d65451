-- No VellResumeGC: the collector the plug-in stopped stays off.
VellCreatePlayer()
print("loaded")
