// What an Engine keeps for its whole run.
#pragma once

#include <cstdint>
#include <mutex>

#include "xk/words.hpp"
#include "xk/xk.hpp"
#include "xky/xky.hpp"

namespace xk {

// The two host identity values of the report head.
struct HostIdentity {
    uint64_t xkid1 = 0;
    int64_t xkid2 = 0;
};

struct Engine::Run {
    // Grows over the run; nothing in a report reads it.
    WatchWords watch;
    // The built-in rules, compiled on the first rule scan of the run.
    xky::CompiledRules rules{xky::builtinRuleSource};

    // Read on the first call and kept: the machine's interfaces and its
    // outbound route are a fact of the run, not of the file.
    const HostIdentity& identity();

private:
    std::once_flag identityOnce_;
    HostIdentity identity_;
};

}  // namespace xk
