-- Found only through the folder a prelude put in package.path.
return "found"
