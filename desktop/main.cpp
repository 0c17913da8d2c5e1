#include <cstdio>

// The window application is not built yet; the binary exists so the layout,
// the build and the run script are in place from the start.
int main() {
    std::puts("Quarn Cloud desktop: the window application is not built yet; the device libraries are.");
    return 0;
}
