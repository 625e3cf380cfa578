// A game for the end-to-end tests: copied into a game folder under the game's executable
// name, it runs until it is sent SIGTERM.
#include <unistd.h>

int main() {
    for (;;) ::pause();
}
