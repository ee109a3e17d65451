print("twin: second")
