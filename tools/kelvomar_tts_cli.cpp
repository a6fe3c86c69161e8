#include <cstdio>

#include "kelvomar_tts.h"

int main() {
    std::fprintf(stderr, "kelvomar-tts: not written yet\n");
    return 2;
}
