# cmake -DSCRATCH=<folder> -DNAMES=<test;...> -P scratch.cmake
# Empties SCRATCH and makes <test>/tmp and <test>/work for every test named.
file(REMOVE_RECURSE "${SCRATCH}")
foreach(name IN LISTS NAMES)
  file(MAKE_DIRECTORY "${SCRATCH}/${name}/tmp" "${SCRATCH}/${name}/work")
endforeach()
