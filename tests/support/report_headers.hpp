// The header rows of the report files, as the files hold them.
#pragma once

#include <string>

namespace testsupport {

// Quoted column names, tab-separated, ending in a newline.
inline const std::string kSummaryHeader =
    "\"Date\"\t\"Result\"\t\"File_Name\"\t\"File_Path\"\t\"VT\"\t\"File_Ext\"\t\"File_Type\"\t\"Majic\"\t"
    "\"File_Sig\"\t\"File_Size\"\t\"Entropy\"\t\"Yara\"\t\"Packer\"\t\"Macro\"\t\"PDB_Path\"\t"
    "\"Certificate_Count\"\t\"Ref\"\t\"Tag\"\t\"SHA256\"\t\"SigCheck\"\t\"CatRoot\"\t\"VT_Score\"\t\"MD\"\n";
// Drops the summary header's trailing newline, adds the version columns, then ends with a newline
// again.
inline const std::string kAllHeader =
    kSummaryHeader.substr(0, kSummaryHeader.size() - 1) +
    "\t\"CompanyName\"\t\"FileDescription\"\t\"FileVersion\"\t\"LegalTrademarks\"\t\"InternalName\"\t"
    "\"LegalCopyright\"\t\"OriginalFilename\"\t\"ProductName\"\t\"ProductVersion\"\t\"Assembly Version\"\t"
    "\"VarFileInfo\"\t\"TranslationString\"\t\"Report\"\n";
// Error report: one name and one error per row.
inline const std::string kErrorHeader = "\"File_Name\"\t\"File_Error\"\n";

}  // namespace testsupport
