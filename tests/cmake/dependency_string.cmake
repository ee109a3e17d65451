# The dependency string a Versus mod gives for this package, as the docs
# write it, is the package's own: -DROOT= -DAUTHOR= -DVERSION= -DFILES=a|b
# (files under ROOT).
string(REPLACE "|" ";" FILES "${FILES}")
set(expected "\"${AUTHOR}-VellGame-${VERSION}\"")
foreach(file IN LISTS FILES)
  file(READ ${ROOT}/${file} text)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} does not give the dependency string ${expected}")
  endif()
endforeach()
message("the docs give the dependency string ${expected}")
