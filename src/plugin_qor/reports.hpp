// Report-file names and header rows, built once at start-up.
#pragma once

#include <string>

namespace plugin_qor {

void initReports(const std::string& stem);

}  // namespace plugin_qor
