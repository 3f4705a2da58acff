// The packer search: the entry-point bytes of a PE file against the built-in
// packer-signature database.
#pragma once

#include <string>
#include <string_view>

namespace xk {

struct PackerResult {
    int status = 1;    // 0 an entry matched, 1 none did
    std::string line;  // the "FilePacker" report line
};

// Searches the built-in database for sigHex (the 100 entry-point bytes as
// "%02X " each). markerSectionFound is the analysed file's flag.
PackerResult search(std::string_view sigHex, bool markerSectionFound);

// The same walk over a database given as its plain text.
PackerResult searchDatabase(std::string_view database, std::string_view sigHex, bool markerSectionFound = false);

}  // namespace xk
