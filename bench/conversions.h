// Benchmarks of each frontend's picture conversion, beside memcpy of the
// bytes each produces.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "peers.h"

namespace bench {

// Registers the conversions and their memcpy peers; `pairs` gets (ours, peer)
// for the ratio table.
void add_conversions(Benchmarks& into, std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace bench
