// Built when Allegro 4 was not found: no peers, the table says so.
#include "peers.h"

namespace bench {

bool peers_built() { return false; }
void add_peers(Benchmarks&) {}
long peer_rotated_pixels(int) { return 0; }

}  // namespace bench
