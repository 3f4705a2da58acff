#include "plugin_qor/report_files.hpp"

#include "plugin_qor/reports.hpp"

namespace plugin_qor {

namespace {

// The file that path names now is not the one open (status): someone
// removed the report, renamed it away or put another file in its place.
// Rows written to the open one would reach no report.
bool replaced(const platform::FileStatus& open, const std::string& path) {
    const platform::FileStatus named = platform::stat(path);
    return open.err != 0 || named.err != 0 || open.device != named.device || open.inode != named.inode;
}

}  // namespace

// Opens a report file for appending, creating it with its header row when it
// does not exist; made tells whether it was. A report made here whose header
// row cannot be written is removed again: no report stands without its
// header.
WriteResult ReportFiles::openReport(Report& report, const std::string& name, const std::string& headerRow,
                                    bool& made) {
    made = false;
    platform::AppendFile& file = report.file;
    if (!file.isOpen()) {
        bool missing = false;
        if (const int err = file.openOrCreate(name, 0644, missing); err != 0) return WriteFailure{{err, "open"}, name};
        if (missing) {
            if (const int err = file.write(headerRow); err != 0) {
                file.close();
                platform::removeFile(name);
                return WriteFailure{{err, "write"}, name};
            }
            made = true;
        }
    }
    if (report.turnStart < 0) {
        const platform::FileStatus status = file.status();
        if (status.err == 0) report.turnStart = status.size;
    }
    return {};
}

WriteResult ReportFiles::open(const ReportNames& names, bool digest, ReportHandling handling) {
    handling_ = handling;
    // Names change with the host name or the report folder.
    if (handling == ReportHandling::perTurn || names != names_) {
        close();
        names_ = names;
    }
    const std::pair<Report*, const std::string*> reports[] = {
        {&all_, &names_.all},     {&summary_, &names_.summary}, {&alert_, &names_.alert},
        {&error_, &names_.error}, {&digest_, &names_.digest},
    };
    for (const auto& [report, name] : reports) {
        report->turnStart = -1;
        if (!report->file.isOpen()) continue;
        const platform::FileStatus open = report->file.status();
        if (replaced(open, *name)) {
            report->file.close();
            if (report == &error_) errorMayBeBare_ = false;
        } else {
            report->turnStart = open.size;
        }
    }
    const HeaderRows& headers = headerRows();
    bool made = false;
    if (WriteResult failed = openReport(all_, names_.all, headers.all, made)) return failed;
    if (WriteResult failed = openReport(summary_, names_.summary, headers.summary, made)) return failed;
    if (handling == ReportHandling::perTurn) {
        if (WriteResult failed = openError()) return failed;
    }
    if (WriteResult failed = openReport(alert_, names_.alert, headers.all, made)) return failed;
    if (digest) return openReport(digest_, names_.digest, headers.summary, made);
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

void ReportFiles::takeBack() {
    for (Report* report : {&all_, &summary_, &alert_, &error_, &digest_}) {
        if (!report->file.isOpen() || report->turnStart < 0) continue;
        // A report that cannot be cut back keeps the rows; the run ends
        // with its error line either way.
        if (report->file.status().size > report->turnStart) (void)report->file.truncate(report->turnStart);
    }
}

void ReportFiles::endTurn() {
    if (handling_ == ReportHandling::perTurn || errorMayBeBare_) {
        if (platform::stat(names_.error).size == static_cast<int64_t>(headerRows().error.size())) {
            error_.file.close();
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
    for (Report* report : {&all_, &summary_, &alert_, &error_, &digest_}) report->file.close();
}

// One write per line, so that a row is never split between writers.
WriteResult ReportFiles::writeLine(Report& report, const std::string& name, const std::string& row) {
    if (const int err = report.file.write(row + "\n"); err != 0) return WriteFailure{{err, "write"}, name};
    return {};
}

}  // namespace plugin_qor
