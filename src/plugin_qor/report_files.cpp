#include "plugin_qor/report_files.hpp"

#include "plugin_qor/reports.hpp"

namespace plugin_qor {

namespace {

// Opens a report file for appending, creating it with its header row when it
// does not exist; made tells whether it was. A report made here whose header
// row cannot be written is removed again: no report stands without its
// header.
WriteResult openReport(platform::AppendFile& file, const std::string& name, const std::string& headerRow,
                       bool& made) {
    made = false;
    if (file.isOpen()) return {};
    const bool missing = platform::stat(name).notFound();
    if (const int err = file.open(name, 0644, true); err != 0) return WriteFailure{{err, "open"}, name};
    if (!missing) return {};
    if (const int err = file.write(headerRow); err != 0) {
        file.close();
        platform::removeFile(name);
        return WriteFailure{{err, "write"}, name};
    }
    made = true;
    return {};
}

WriteResult openReport(platform::AppendFile& file, const std::string& name, const std::string& headerRow) {
    bool made = false;
    return openReport(file, name, headerRow, made);
}

}  // namespace

WriteResult ReportFiles::open(const ReportNames& names, bool digest, ReportHandling handling) {
    handling_ = handling;
    // Names change with the host name or the report folder.
    if (handling == ReportHandling::perTurn || names != names_) {
        close();
        names_ = names;
    }
    const HeaderRows& headers = headerRows();
    if (WriteResult failed = openReport(all_, names_.all, headers.all)) return failed;
    if (WriteResult failed = openReport(summary_, names_.summary, headers.summary)) return failed;
    if (handling == ReportHandling::perTurn) {
        if (WriteResult failed = openError()) return failed;
    }
    if (WriteResult failed = openReport(alert_, names_.alert, headers.all)) return failed;
    if (digest) return openReport(digest_, names_.digest, headers.summary);
    return {};
}

WriteResult ReportFiles::openError() {
    bool made = false;
    WriteResult failed = openReport(error_, names_.error, headerRows().error, made);
    if (made) errorMayBeBare_ = true;
    return failed;
}

WriteResult ReportFiles::writeError(const std::string& row) {
    if (WriteResult failed = openError()) return failed;
    WriteResult failed = writeLine(error_, names_.error, row);
    if (!failed) errorMayBeBare_ = false;
    return failed;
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
    // A report that cannot be made here is the next turn's concern: that
    // turn opens it again and ends the run when it fails.
    (void)openError();
    if (handling_ == ReportHandling::perTurn) close();
}

void ReportFiles::close() {
    for (platform::AppendFile* file : {&all_, &summary_, &alert_, &error_, &digest_}) file->close();
}

// One write per line, so that a row is never split between writers.
WriteResult ReportFiles::writeLine(platform::AppendFile& file, const std::string& name, const std::string& row) {
    if (const int err = file.write(row + "\n"); err != 0) return WriteFailure{{err, "write"}, name};
    return {};
}

}  // namespace plugin_qor
