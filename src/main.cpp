#include <cstdio>

int main() {
    std::puts("tarvel: nothing to show yet");
    return 0;
}
