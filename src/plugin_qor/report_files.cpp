#include "plugin_qor/report_files.hpp"

#include "plugin_qor/reports.hpp"

namespace plugin_qor {

// Opens a report file for appending, creating it with its header row when it
// does not exist; made tells whether it was. A report made here whose header
// row cannot be written is removed again: no report stands without its
// header.
WriteResult ReportFiles::openReport(Report& report, const std::string& name, const std::string& headerRow,
                                    bool& made) {
    made = false;
    platform::AppendFile& file = report.file;
    if (file.isOpen()) return {};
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
    const platform::FileStatus status = file.status();
    report.device = status.device;
    report.inode = status.inode;
    return {};
}

WriteResult ReportFiles::open(const ReportNames& names, bool digest, ReportHandling handling) {
    handling_ = handling;
    digest_ = digest;
    // Names change with the host name or the report folder.
    if (handling == ReportHandling::perTurn || names != names_) {
        close();
        if (names != names_) folderStamp_ = {};
        names_ = names;
    }
    for (Report* report : {&all_, &summary_, &alert_, &error_, &digestReport_}) report->turnWritten = 0;
    return openAll();
}

WriteResult ReportFiles::openAll() {
    const HeaderRows& headers = headerRows();
    bool made = false;
    if (WriteResult failed = openReport(all_, names_.all, headers.all, made)) return failed;
    if (WriteResult failed = openReport(summary_, names_.summary, headers.summary, made)) return failed;
    if (handling_ == ReportHandling::perTurn) {
        if (WriteResult failed = openError()) return failed;
    }
    if (WriteResult failed = openReport(alert_, names_.alert, headers.all, made)) return failed;
    if (digest_) return openReport(digestReport_, names_.digest, headers.summary, made);
    return {};
}

namespace {

// How far the system's clock may lag behind the time that it stamps on a
// change: a folder whose times lie back further than this since the look
// shows any later change as other times. Coarse times (whole seconds, or two
// on some disks) need seconds; elsewhere the clock's tick (at most 10 ms)
// does.
int64_t stampLag(const platform::FileStatus& folder) {
    constexpr int32_t kMillisecond = 1'000'000;
    const bool coarse = folder.mtime.nsec % kMillisecond == 0 && folder.ctime.nsec % kMillisecond == 0;
    return coarse ? 2'500'000'000LL : 20'000'000LL;
}

}  // namespace

WriteResult ReportFiles::check() {
    // Rows written to a file that its name no longer holds would reach no
    // report. The time is read before the look, so that a change the look
    // did not see comes later than it.
    const platform::Time looked = platform::now();
    const platform::FileStatus folder = platform::stat(names_.dir.empty() ? "." : names_.dir);
    const bool same = folder.err == 0 && folderStamp_.trusted && folder.device == folderStamp_.device &&
                      folder.inode == folderStamp_.inode && folder.mtime == folderStamp_.mtime &&
                      folder.ctime == folderStamp_.ctime;
    if (!same) {
        const bool linked = checkEachName();
        const int64_t lag = stampLag(folder);
        folderStamp_ = FolderStamp{folder.err == 0 && !linked && looked - folder.mtime > lag &&
                                       looked - folder.ctime > lag,
                                   folder.device, folder.inode, folder.mtime, folder.ctime};
    }
    return openAll();
}

bool ReportFiles::checkEachName() {
    const std::pair<Report*, const std::string*> reports[] = {
        {&all_, &names_.all},     {&summary_, &names_.summary}, {&alert_, &names_.alert},
        {&error_, &names_.error}, {&digestReport_, &names_.digest},
    };
    bool linked = false;
    for (const auto& [report, name] : reports) {
        // A report opened later in the turn is opened through its name too.
        if (!report->file.isOpen() && (report == &digestReport_ ? !digest_ : report != &error_)) continue;
        platform::FileStatus named = platform::lstat(*name);
        if (named.err == 0 && named.isLink) {
            linked = true;
            named = platform::stat(*name);
        }
        if (!report->file.isOpen()) continue;
        if (named.err == 0 && named.device == report->device && named.inode == report->inode) continue;
        report->file.close();
        if (report == &error_) errorMayBeBare_ = false;
    }
    return linked;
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
    for (Report* report : {&all_, &summary_, &alert_, &error_, &digestReport_}) {
        if (!report->file.isOpen() || report->turnWritten == 0) continue;
        // A report that cannot be cut back keeps the rows; the run ends
        // with its error line either way.
        const platform::FileStatus status = report->file.status();
        if (status.err == 0 && status.size >= report->turnWritten)
            (void)report->file.truncate(status.size - report->turnWritten);
        report->turnWritten = 0;
        // It may hold its header row only again, which the turn's end
        // looks at.
        if (report == &error_) errorMayBeBare_ = true;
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
    for (Report* report : {&all_, &summary_, &alert_, &error_, &digestReport_}) report->file.close();
}

// One write per line, so that a row is never split between writers.
WriteResult ReportFiles::writeLine(Report& report, const std::string& name, const std::string& row) {
    if (const int err = report.file.write(row + "\n"); err != 0) return WriteFailure{{err, "write"}, name};
    report.turnWritten += static_cast<int64_t>(row.size() + 1);
    return {};
}

}  // namespace plugin_qor
