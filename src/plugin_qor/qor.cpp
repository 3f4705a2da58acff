#include "plugin_qor/plugin_qor.hpp"

namespace plugin_qor {

int64_t totalCount = 0;
int64_t goodCount = 0;
int64_t maliciousCount = 0;
int64_t suspiciousCount = 0;
int64_t lowCount = 0;
int64_t unspecifiedCount = 0;

// Placeholder until the per-file plugin lands.
void QOR(int64_t, const std::string&, const std::string&) {}

}  // namespace plugin_qor
