local start = os.clock()
while os.clock() - start < 3 do end
print("ran for three seconds")
