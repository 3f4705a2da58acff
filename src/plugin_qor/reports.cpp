/*
 * Holds the report header texts and builds two things from them: the header rows, with TABs in
 * place of commas, and the report file names for a stem.
 */
#include "plugin_qor/reports.hpp"

#include <algorithm>

namespace plugin_qor {

const std::string summaryHeader =
    "\"Date\",\"Result\",\"File_Name\",\"File_Path\",\"VT\",\"File_Ext\",\"File_Type\",\"Majic\","
    "\"File_Sig\",\"File_Size\",\"Entropy\",\"Yara\",\"Packer\",\"Macro\",\"PDB_Path\","
    "\"Certificate_Count\",\"Ref\",\"Tag\",\"SHA256\",\"SigCheck\",\"CatRoot\",\"VT_Score\",\"MD\"";
const std::string versionHeader =
    "\"CompanyName\",\"FileDescription\",\"FileVersion\",\"LegalTrademarks\",\"InternalName\","
    "\"LegalCopyright\",\"OriginalFilename\",\"ProductName\",\"ProductVersion\","
    "\"Assembly Version\",\"VarFileInfo\",\"TranslationString\",\"Report\"";
const std::string errorHeader = "\"File_Name\",\"File_Error\"";

namespace {
// Turns every comma into a TAB and adds the line end, so "\"File_Name\",\"File_Error\"" becomes
// the two quoted names joined by one TAB, then a newline.
std::string headerRow(std::string header) {
    std::replace(header.begin(), header.end(), ',', '\t');
    return header + "\n";
}
}  // namespace

// For stem "x" the names run from "Report_x_All.csv" to "Report_x.lock".
ReportSuffixes reportSuffixes(const std::string& stem) {
    const std::string base = "Report_" + stem;
    return ReportSuffixes{base + "_All.csv",   base + "_Summary.csv", base + "_Alert.csv",
                          base + "_Error.csv", base + "_Digest.csv",  base + "_Folder",
                          base + ".lock"};
}

// The rows are built once, on the first call; the comma added between the summary and version
// columns becomes a TAB with the rest.
const HeaderRows& headerRows() {
    static const HeaderRows rows{headerRow(summaryHeader + "," + versionHeader), headerRow(summaryHeader),
                                 headerRow(errorHeader)};
    return rows;
}

}  // namespace plugin_qor
