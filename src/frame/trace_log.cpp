// Trace lines: formatting and writing.
#include "frame/trace_log.h"

#include "frame/library_state.h"
#include "frame/texts.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace mrx {

namespace {

std::string hex(const void *value) {
    char buffer[2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(buffer, sizeof buffer, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(value));
    return buffer;
}

} // namespace

std::string formatStatementLine(const char *driverName, const char *tag, const char *operation,
                                const char *sqlText) {
    std::string line;
    line.append("[").append(driverName).append("][").append(tag).append("][");
    line.append(operation).append("]");
    if (sqlText != nullptr) line.append(" ").append(sqlText);
    line.append("\n");
    return line;
}

std::string formatAllocationLine(HSTMT hstmt, const MXSTMT *stmt) {
    std::string line = "(";
    line.append(texts::kCircleMark).append("Alloc").append(texts::kCircleMark);
    line.append(")  [HSTMT : ").append(hex(hstmt)).append("] [MXSTMT : ");
    line.append(hex(stmt)).append("]\n");
    return line;
}

std::string formatReleaseLine(HSTMT hstmt, const MXSTMT *stmt) {
    std::string line = "(";
    line.append(texts::kStarMark).append("Free ").append(texts::kStarMark);
    line.append(")  [HSTMT : ").append(hex(hstmt)).append("] [MXStmt : ");
    line.append(hex(stmt)).append("]\n");
    return line;
}

void writeTraceLine(const std::string &line) {
    std::FILE *file = libraryState().traceFile.load();
    if (file == nullptr) return;
    // The log is binary: every line ends in CR LF, whatever the platform.
    std::string stored = line;
    if (!stored.empty() && stored.back() == '\n') {
        stored.pop_back();
        stored.append("\r\n");
    }
    std::fwrite(stored.data(), 1, stored.size(), file);
    std::fflush(file);
}

void traceStatement(const char *operation, const char *tag, const char *sqlText) {
    LibraryState &state = libraryState();
    if (tag == nullptr || state.traceFile.load() == nullptr) return;
    if (state.traceOn == 0 && state.debugTraceOn == 0) return;
    try {
        writeTraceLine(formatStatementLine(state.driverName, tag, operation,
                                           state.debugTraceOn != 0 ? sqlText : nullptr));
    } catch (...) {
        // No memory for the line: the operation goes on without it.
    }
}

namespace {

// The allocation and release lines: only under the analysis switch, and only
// while a trace log is open.
void traceAnalysisLine(std::string (*format)(HSTMT, const MXSTMT *), const MXSTMT *stmt) {
    LibraryState &state = libraryState();
    if (state.analyzeHstmtOn == 0 || state.traceFile.load() == nullptr) return;
    try {
        writeTraceLine(format(stmt->hstmt, stmt));
    } catch (...) {
        // No memory for the line: the operation goes on without it.
    }
}

} // namespace

void traceAllocation(const MXSTMT *stmt) { traceAnalysisLine(formatAllocationLine, stmt); }

void traceRelease(const MXSTMT *stmt) { traceAnalysisLine(formatReleaseLine, stmt); }

} // namespace mrx
