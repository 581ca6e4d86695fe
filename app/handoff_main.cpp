// hearthmark until the desktop window comes: only the hand-off of a "hearthmark:" URL (the sign-in callback the
// browser was sent to) to the hearthmark-cli or hearthmark that waits for it.
#include "platform/UrlHandoff.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (auto exitCode = hm::UrlHandoff::handOffFromArguments(argc, argv))
        return *exitCode;
    std::fputs("usage: hearthmark hearthmark://...   (the desktop window is not built yet; see hearthmark-cli)\n",
               stderr);
    return 2;
}
