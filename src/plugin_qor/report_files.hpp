// The report files as one file's turn writes them.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace plugin_qor {

struct ReportNames {
    std::string all, summary, alert, error, digest, folder, lock;
    std::string dir;  // the folder that holds them
    bool operator==(const ReportNames&) const = default;
};

// A report that could not be written: the step that failed with the
// system's error, and the report's name.
struct WriteFailure {
    platform::FileError error;
    std::string name;
};
// Empty when everything was written.
using WriteResult = std::optional<WriteFailure>;

// Whether the files are opened for the turn only or kept open for the next.
enum class ReportHandling {
    // Every report opened at the start of the turn (created with its header
    // row when missing) and closed at its end; the error report is made at
    // the start and removed at the end when the turn wrote no error row.
    // The files are at every moment as a run of one file after another has
    // them, which a file analysed within the turn, a report of this run
    // among them, may look at.
    perTurn,
    // The reports stay open from one turn to the next and the error report
    // is made with its first row. After every turn the files hold what
    // perTurn leaves; only the moments differ, which no analysis done
    // outside the turn can see. Four opens, closes and status calls and the
    // error report's making and removal per file were most of what a run
    // over many small files spent on the thread that writes the reports.
    kept,
};

// Every row is written whole or not at all; the first report that cannot be
// opened, made with its header row or written is returned, and what it
// holds stays as it was before. A report is used only when it is a regular
// file: anything else (a FIFO, a device, a folder) is a report that cannot
// be opened.
class ReportFiles {
public:
    // Starts a turn: opens those reports that are not open under these
    // names, each created with its header row when missing; the digest
    // report only when wanted. The error report waits for its first row
    // unless handling is perTurn.
    [[nodiscard]] WriteResult open(const ReportNames& names, bool digest, ReportHandling handling);
    // Right before the turn's first write, in both handlings: a report that
    // someone removed or replaced since it was opened (a file's analysis
    // may take long) is made again, as a turn that opened it now would.
    // One look at the report folder tells whether any of its entries was
    // made, removed or renamed since every report was last found under its
    // name; only then is each name looked at, against the file as it was
    // opened. Over many small files that one look instead of one per report
    // is most of what the check costs.
    [[nodiscard]] WriteResult check();
    [[nodiscard]] WriteResult writeAll(const std::string& row) { return writeLine(all_, names_.all, row); }
    [[nodiscard]] WriteResult writeSummary(const std::string& row) { return writeLine(summary_, names_.summary, row); }
    [[nodiscard]] WriteResult writeAlert(const std::string& row) { return writeLine(alert_, names_.alert, row); }
    [[nodiscard]] WriteResult writeDigest(const std::string& row) { return writeLine(digestReport_, names_.digest, row); }
    [[nodiscard]] WriteResult writeError(const std::string& row);
    // Takes back the rows that the turn wrote: every report loses them (one
    // made in the turn keeps its header row), so that a file whose rows
    // could not all be written stands in none of the reports.
    void takeBack();
    // Ends a turn that ran to its end, or one that a report that could not
    // be written ended: the error report is removed when it holds only its
    // header row; with perTurn every report is closed.
    void endTurn();
    // Ends a turn cut short by a failure: the error report stays as a
    // perTurn turn leaves it, made with its header row, until the next turn
    // that runs to its end.
    void abandonTurn();
    void close();

private:
    struct Report {
        platform::AppendFile file;
        // The bytes of the rows that the turn wrote to it. Each row is
        // appended whole or not at all, so they are the file's last bytes.
        int64_t turnWritten = 0;
        // The file it is, as it was opened.
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    // The report folder as it was when every report was last found under
    // its name.
    struct FolderStamp {
        // Whether an entry made, removed or renamed since is sure to show in
        // the stamp: the folder's times lay back further than the system's
        // clock steps in them, and no report name was a link (whose target
        // can change without the folder).
        bool trusted = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        platform::Time mtime, ctime;
    };
    // Looks at what each report's name holds; a report that is not the
    // file opened is closed, for openAll to make again. Tells whether a
    // name was a link.
    bool checkEachName();
    static WriteResult openReport(Report& report, const std::string& name, const std::string& headerRow, bool& made);
    static WriteResult writeLine(Report& report, const std::string& name, const std::string& row);
    // Opens the reports of the turn that are not open.
    WriteResult openAll();
    WriteResult openError();

    ReportNames names_;
    ReportHandling handling_ = ReportHandling::perTurn;  // of the turn that open started
    bool digest_ = false;                                // the turn wants the digest report
    Report all_, summary_, alert_, error_, digestReport_;
    // The error report was made with its header row and no row came since.
    bool errorMayBeBare_ = false;
    FolderStamp folderStamp_;
};

}  // namespace plugin_qor
