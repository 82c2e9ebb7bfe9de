/* Loads arbor.dll from the program's folder the way a host that binds at run time does
   (LoadLibraryW) and prints "loaded" or "error <GetLastError()>". */
#include <stdio.h>
#include <windows.h>

int main(void) {
  HMODULE library = LoadLibraryW(L"arbor.dll");
  if (library == NULL) {
    printf("error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  printf("loaded\n");
  FreeLibrary(library);
  return 0;
}
