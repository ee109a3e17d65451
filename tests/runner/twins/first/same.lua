print("twin: first")
