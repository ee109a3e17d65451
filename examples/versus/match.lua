print("match placeholder")
