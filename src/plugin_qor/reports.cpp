#include "plugin_qor/reports.hpp"

namespace plugin_qor {

// Placeholder until the report files land.
void initReports(const std::string&) {}

}  // namespace plugin_qor
