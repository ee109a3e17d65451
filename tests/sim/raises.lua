error("this script fails")
