#include "plugin_qor/report_files.hpp"

#include "plugin_qor/reports.hpp"

namespace plugin_qor {

namespace {

// Opens a report file for appending, creating it with its header row when it
// does not exist; true when it was made. A file that cannot be opened loses
// what would be written to it, and is tried again in the next turn.
bool openReport(platform::AppendFile& file, const std::string& name, const std::string& headerRow) {
    if (file.isOpen()) return false;
    const bool missing = platform::stat(name).notFound();
    if (file.open(name, 0644, true) != 0 || !missing) return false;
    file.write(headerRow);
    return true;
}

}  // namespace

void ReportFiles::open(const ReportNames& names, bool digest, ReportHandling handling) {
    handling_ = handling;
    // Names change with the host name or the report folder.
    if (handling == ReportHandling::perTurn || names != names_) {
        close();
        names_ = names;
    }
    const HeaderRows& headers = headerRows();
    openReport(all_, names_.all, headers.all);
    openReport(summary_, names_.summary, headers.summary);
    if (handling == ReportHandling::perTurn) openError();
    openReport(alert_, names_.alert, headers.all);
    if (digest) openReport(digest_, names_.digest, headers.summary);
}

void ReportFiles::openError() {
    if (openReport(error_, names_.error, headerRows().error)) errorMayBeBare_ = true;
}

void ReportFiles::writeError(const std::string& row) {
    openError();
    writeLine(error_, row);
    errorMayBeBare_ = false;
}

void ReportFiles::endTurn() {
    if (handling_ == ReportHandling::perTurn || errorMayBeBare_) {
        if (platform::stat(names_.error).size == static_cast<int64_t>(headerRows().error.size())) {
            error_.close();
            platform::removeFile(names_.error);
        }
        errorMayBeBare_ = false;
    }
    if (handling_ == ReportHandling::perTurn) close();
}

void ReportFiles::abandonTurn() {
    openError();
    if (handling_ == ReportHandling::perTurn) close();
}

void ReportFiles::close() {
    for (platform::AppendFile* file : {&all_, &summary_, &alert_, &error_, &digest_}) file->close();
}

// One write per line, so that a row is never split between writers.
void ReportFiles::writeLine(platform::AppendFile& file, const std::string& row) {
    file.write(row + "\n");
}

}  // namespace plugin_qor
