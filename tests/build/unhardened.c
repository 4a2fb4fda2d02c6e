/* Built the way the hardening check must refuse: position-dependent, lazily bound, without
   stack protector or fortified calls. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    char name[64];
    memcpy(name, argv[0], strlen(argv[0]) % sizeof name);
    printf("%d %c\n", argc, name[0]);
    return 0;
}
