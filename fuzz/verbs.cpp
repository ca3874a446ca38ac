// The verbs under "/zuzarader/". An input is a run of packets; an empty one runs a block.
#include "support/server.h"
#include "support/target.h"

namespace zelkor::fuzz {

void run(Bytes input) {
    if (Server::forbids(input))
        return;
    Server& server = Server::lend(false);
    const auto send = [&](Bytes packet) { server.engine().submitPacket(packet, 0); };
    for (const Input& packet : splitPackets(input))
        packet.empty() ? server.step() : send(packet);
    for (int i = 0; i < 8; ++i)
        server.step();
    server.requireAlive(send);
    Server::giveBack(input);
}

std::vector<Input> seeds() { return Server::vocabulary().seeds(); }

void mutate(Input& input, Mutator& mutator) { Server::vocabulary().mutate(input, mutator); }

} // namespace zelkor::fuzz
