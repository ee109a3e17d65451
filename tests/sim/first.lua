FIRST_RAN = true
