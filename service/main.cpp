// kivro-service: serve | review. (Wired up as the server lands.)
#include <cstdio>

int main() {
    std::fputs("kivro-service: not built yet\n", stderr);
    return 2;
}
