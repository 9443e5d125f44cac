// Connection after connection is fed broken data by castrel-sim: frames over
// the size limit, frames that don't parse, frames of no kind, random bytes.
// Every connection must be reported lost (1001) and the client must stay
// usable; memory must not grow with the rounds.

#include "ChatBench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace quorvel::test;

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10000;
    ChatBench bench;
    const char* kinds[] = {"oversize", "malformed", "badkind", "random"};
    const auto start = std::chrono::steady_clock::now();
    long memoryAfterWarmUp = 0;
    int roundsDone = 0;
    for (const char* kind : kinds) {
        // Every new connection gets the broken data at once.
        if (!bench.sim.garbage(kind, 3, true)) {
            std::fprintf(stderr, "castrel-sim refused the garbage\n");
            return 1;
        }
        for (int i = 0; i < rounds / 4; ++i, ++roundsDone) {
            const int before = bench.lost;
            SocketClient::Connect("127.0.0.1", bench.sim.chatPort(), {});
            if (!waitUntil([&] { return bench.lost > before; }, 10s, 1ms)) {
                std::fprintf(stderr, "round %d (%s): the loss was never reported\n", roundsDone, kind);
                return 1;
            }
            if (roundsDone == 500)
                memoryAfterWarmUp = ChatBench::residentKiB();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long memoryAtEnd = ChatBench::residentKiB();

    // Still usable afterwards.
    bench.sim.garbage("malformed", 0, false);
    const bool usable = bench.joinRoom("88");
    std::printf("rounds %d, losses reported %d, %.1f s (%.2f ms a round), RSS after warm-up %ld KiB, "
                "at end %ld KiB, usable afterwards: %s\n",
                roundsDone, bench.lost.load(), seconds, 1000 * seconds / roundsDone, memoryAfterWarmUp,
                memoryAtEnd, usable ? "yes" : "no");
    return usable && bench.lost == roundsDone ? 0 : 1;
}
