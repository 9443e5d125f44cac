// castrel-sim broadcasts chat lines "0", "1", ... at a steady rate; the
// client must receive every one, in order.

#include "ChatBench.h"

#include "chat.pb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace quorvel::test;

int main(int argc, char** argv)
{
    const int rate = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    // The defaults give 1000 * 10 = 10000 lines, numbered 0 to 9999.
    const int count = rate * seconds;

    ChatBench bench;
    if (!bench.joinRoom("88")) {
        std::fprintf(stderr, "could not join the room\n");
        return 1;
    }
    // Guards received, which the broadcast callback fills while main polls its size.
    std::mutex mutex;
    std::vector<long> received;
    received.reserve(count);
    BroadcastService().AddBroadcastCallback("room", [&](BroadcastResponse& response) {
        for (const BroadcastMessage& message : response.GetMessages()) {
            auto* chat = dynamic_cast<chat_protos::PublicChatNotify*>(message.GetData());
            std::lock_guard lock(mutex);
            // -1 marks a message that is not public chat; it equals no index, so it is counted as
            // out of place.
            received.push_back(chat ? std::atol(chat->info().text_msg().c_str()) : -1);
        }
    });

    const auto start = std::chrono::steady_clock::now();
    if (!bench.sim.flood("88", count, rate)) {
        std::fprintf(stderr, "castrel-sim refused the flood\n");
        return 1;
    }
    const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The result is not checked: after a time-out, the shortfall shows up as lost lines below.
    waitUntil([&] {
        std::lock_guard lock(mutex);
        return received.size() >= static_cast<size_t>(count);
    }, 30s);

    std::lock_guard lock(mutex);
    int outOfOrder = 0;
    // One gap shifts all that follows: 0, 1, 3, 4 has two out of place, since index 2 holds 3 and
    // index 3 holds 4.
    for (size_t i = 0; i < received.size(); ++i)
        outOfOrder += received[i] != static_cast<long>(i) ? 1 : 0;
    // Extra lines make this negative, which fails the run too.
    const long lost = count - static_cast<long>(received.size());
    std::printf("sent %d at %d/s in %.2f s; received %zu, lost %ld, out of place %d, losses reported %d\n",
                count, rate, sendSeconds, received.size(), lost, outOfOrder, bench.lost.load());
    // Here lost counts chat lines, while bench.lost counts dropped connections.
    return lost == 0 && outOfOrder == 0 && bench.lost == 0 ? 0 : 1;
}
